/*
 * Exercises LogWriter end to end: each test opens a writer on a temporary directory through the
 * open_writer fixture, commits drafts with the open-time rules and the TrackedState the fixture
 * returns, and then checks the records in memory, the bytes of records.log, the absence of .intent
 * and that the log replays. A successful commit appends a subject and its Verdict as a pair, moves
 * the time on by two and advances the tracked state past the pair. The refusal tests (rules,
 * drafts, state, size) check that a refused commit writes nothing, leaves the writer unpoisoned
 * and leaves it able to commit again. Reopening and locking tests cover what one writer leaves for
 * the next.
 */
#include "core/log/log_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/crypto/ed25519.h"
#include "core/log/frame.h"
#include "core/model/signature.h"
#include "core/verify/replay.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using model::EvidenceClass;
using model::ReasonCode;
using model::Record;
using model::RecordKind;
using model::RefType;
using model::VerdictResult;
using testing::filled;
using testing::open_writer;
using testing::read_file;
using testing::rejected_draft;
using testing::request_draft;
using testing::requirement_draft;
using testing::TempDir;
using testing::writer_rules;

// The log replays without failure under the rules.
void expect_replays(std::span<const Record> records, const verify::VerifierRules& rules) {
  // Replay checks the records in order under the same rules the writer used.
  const verify::ReplayOutcome outcome = verify::replay(records, rules);
  // The reason code's name, when there is one, makes a failed replay readable in the test output.
  EXPECT_FALSE(outcome.failed) << (outcome.reason ? json::name(*outcome.reason) : "no reason");
  // A count equal to the log's length shows replay did not stop early without reporting a failure.
  EXPECT_EQ(outcome.checked_records, records.size());
}

TEST(LogWriter, FirstCommitOnAnEmptyLog) {
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  // An empty log starts at time 1 with the all-zero head digest and a state that has applied
  // nothing.
  EXPECT_EQ(w.writer->next_time(), 1u);
  EXPECT_EQ(w.writer->head(), kZeroDigest);
  EXPECT_EQ(w.state->applied_up_to, 0u);
  // The commit writes the subject at time 1 and its Verdict at time 2, so afterwards the next time
  // is 3 and the head is the Verdict's id.
  auto outcome = w.writer->commit(request_draft("ship it"), rules, w.state);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->result, VerdictResult::Accept);
  EXPECT_EQ(outcome->reason, std::nullopt);
  ASSERT_EQ(w.writer->size(), 2u);
  const Record& subject = w.writer->records()[0];
  const Record& verdict = w.writer->records()[1];
  EXPECT_EQ(subject.id, outcome->id);
  EXPECT_EQ(subject.time, 1u);
  EXPECT_EQ(verdict.time, 2u);
  EXPECT_EQ(w.writer->next_time(), 3u);
  EXPECT_EQ(w.writer->head(), verdict.id);
  EXPECT_EQ(subject.evidence, EvidenceClass::Reported);
  // No signing key was passed to commit, so the subject carries no signature.
  EXPECT_FALSE(subject.author.signature);
  // Building the Verdict independently at time 2 with no reason code gives the Accept Verdict the
  // writer must have written, field for field.
  auto expected_verdict = verify::build_verdict(subject, 2, std::nullopt);
  ASSERT_TRUE(expected_verdict);
  EXPECT_EQ(verdict, *expected_verdict);
  // The state moved past the pair and is the state the log derives.
  EXPECT_EQ(w.state->applied_up_to, 2u);
  EXPECT_TRUE(w.state->accepted(subject.id));
  // Deriving the state from the records alone must give exactly the state the writer tracked
  // incrementally.
  auto derived = verify::derive_state(w.writer->records());
  ASSERT_TRUE(derived);
  EXPECT_EQ(*derived, w.state.get());
  // On disk exactly the two frames, and no intent.
  EXPECT_EQ(read_file(tmp / "records.log"), testing::frames_of({subject, verdict}));
  EXPECT_FALSE(fs::exists(tmp / ".intent"));
  expect_replays(w.writer->records(), rules);
}

TEST(LogWriter, RejectedSubjectIsCommittedWithItsVerdict) {
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  ASSERT_TRUE(w.writer->commit(request_draft("first"), rules, w.state));
  // Snapshot of the state after the accepted pair, to show what the rejection changes.
  const verify::DerivedState before = w.state.get();
  auto outcome = w.writer->commit(rejected_draft("not yours"), rules, w.state);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->result, VerdictResult::Reject);
  // The rejected_draft helper yields a subject the verifier refuses for its author's role, and
  // that reason is reported to the caller.
  EXPECT_EQ(outcome->reason, ReasonCode::AuthorRoleInvalid);
  ASSERT_EQ(w.writer->size(), 4u);
  EXPECT_EQ(w.writer->records()[2].id, outcome->id);
  // The rejected subject sits at index 2, so its Verdict is expected at time 4 carrying the
  // rejection's reason.
  auto verdict = verify::build_verdict(w.writer->records()[2], 4, ReasonCode::AuthorRoleInvalid);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(w.writer->records()[3], *verdict);
  // A rejection changes nothing but the time the state reflects.
  verify::DerivedState expected = before;
  expected.applied_up_to = 4;
  // Only applied_up_to moves, from 2 to 4; nothing the rejected subject says enters the state.
  EXPECT_EQ(w.state.get(), expected);
  EXPECT_EQ(w.writer->next_time(), 5u);
  expect_replays(w.writer->records(), rules);
}

TEST(LogWriter, RefsAreSortedAndRepeatsDropped) {
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  auto a = w.writer->commit(request_draft("a"), rules, w.state);
  auto b = w.writer->commit(request_draft("b"), rules, w.state);
  ASSERT_TRUE(a && b);
  RecordDraft d = requirement_draft(a->id, "k");
  // Ordering the two ids lets the expectation name the smaller digest first whichever of the two
  // commits produced it.
  const Digest32 lo = std::min(a->id, b->id), hi = std::max(a->id, b->id);
  // Five refs with both types interleaved and two exact repeats; the writer must reduce them to
  // three.
  d.refs = {{RefType::Use, hi}, {RefType::Cause, a->id}, {RefType::Use, lo}, {RefType::Use, hi}, {RefType::Cause, a->id}};
  auto c = w.writer->commit(d, rules, w.state);
  ASSERT_TRUE(c) << c.error().message;
  const Record* stored = w.writer->find(c->id);
  ASSERT_NE(stored, nullptr);
  // The stored order puts the Cause ref before the Use refs, and the Use refs in digest order.
  const std::vector<model::Ref> expected = {{RefType::Cause, a->id}, {RefType::Use, lo}, {RefType::Use, hi}};
  EXPECT_EQ(stored->refs, expected);
  expect_replays(w.writer->records(), rules);
}

// Evidence flows in through Use refs: from a live record its own class, from a rejected one Assumed.
TEST(LogWriter, EvidenceOfTheSubject) {
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  auto accepted = w.writer->commit(request_draft("a"), rules, w.state);
  auto rejected = w.writer->commit(rejected_draft("r"), rules, w.state);
  ASSERT_TRUE(accepted && rejected);
  ASSERT_EQ(rejected->result, VerdictResult::Reject);
  struct Case {
    std::string_view what;
    std::vector<model::Ref> extra;
    EvidenceClass expected;
  };
  // Each case adds refs to a Requirement whose Cause is the accepted Request; the expected class
  // is what the writer must compute for the subject.
  const Case cases[] = {
      {"no refs but the cause", {}, EvidenceClass::Reported},
      {"uses a live Request", {{RefType::Use, accepted->id}}, EvidenceClass::Reported},
      {"uses a rejected Request", {{RefType::Use, rejected->id}}, EvidenceClass::Assumed},
      {"uses a record outside the log", {{RefType::Use, filled(0x77)}}, EvidenceClass::Reported},
      {"cause of a rejected Request counts for nothing", {{RefType::Cause, rejected->id}}, EvidenceClass::Reported},
  };
  // The counter gives each Requirement its own key, so the cases stay independent of one another.
  int n = 0;
  for (const Case& c : cases) {
    RecordDraft d = requirement_draft(accepted->id, "k" + std::to_string(n++));
    d.refs.insert(d.refs.end(), c.extra.begin(), c.extra.end());
    auto out = w.writer->commit(d, rules, w.state);
    ASSERT_TRUE(out) << c.what;
    // The evidence is read from the stored record, not from the commit's outcome.
    EXPECT_EQ(w.writer->find(out->id)->evidence, c.expected) << c.what;
  }
  expect_replays(w.writer->records(), rules);
}

TEST(LogWriter, SigningKeySignsTheSubject) {
  TempDir tmp;
  auto rules = writer_rules();
  // A fixed seed makes the key, and so the signature and the record id, the same on every run.
  std::array<uint8_t, 32> seed{};
  seed.fill(42);
  auto key = crypto::SigningKey::from_seed(seed);
  ASSERT_TRUE(key);
  rules.author_keys["alice"] = {key->public_key()};  // pinned: unsigned records by alice are refused
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  // Passing the key makes the writer sign the subject before its id is computed.
  auto signed_commit = w.writer->commit(request_draft("signed"), rules, w.state, &*key);
  ASSERT_TRUE(signed_commit);
  EXPECT_EQ(signed_commit->result, VerdictResult::Accept);
  const Record* r = w.writer->find(signed_commit->id);
  ASSERT_TRUE(r->author.signature);
  EXPECT_EQ(r->author.signature->key_id, key->key_id());
  // Verifying the stored signature recovers the signer's public key, which must be the one pinned
  // for alice.
  EXPECT_EQ(model::verify_record_signature(*r), key->public_key());
  EXPECT_EQ(model::record_id(*r), r->id);  // the id covers the signature
  // Committing without a key is not an error: the subject is written and its Verdict rejects it
  // for the missing signature.
  auto unsigned_commit = w.writer->commit(request_draft("unsigned"), rules, w.state);
  ASSERT_TRUE(unsigned_commit);
  EXPECT_EQ(unsigned_commit->reason, ReasonCode::SignatureMissing);
  expect_replays(w.writer->records(), rules);
}

TEST(LogWriter, ReopenContinuesTheLog) {
  TempDir tmp;
  const auto rules = writer_rules();
  std::vector<Record> before;
  {
    // The first writer is dropped at the end of this block, releasing the directory for the reopen
    // below.
    auto w = open_writer(tmp.path(), rules);
    ASSERT_TRUE(w.writer);
    ASSERT_TRUE(w.writer->commit(request_draft("a"), rules, w.state));
    ASSERT_TRUE(w.writer->commit(rejected_draft("b"), rules, w.state));
    before.assign(w.writer->records().begin(), w.writer->records().end());
  }
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  // The reopened writer reads back the same four records.
  EXPECT_TRUE(std::ranges::equal(w.writer->records(), before));
  // Two pairs occupy times 1 to 4, so the next free time is 5.
  EXPECT_EQ(w.writer->next_time(), 5u);
  auto derived = verify::derive_state(before);
  ASSERT_TRUE(derived);
  // The state rebuilt at open equals the state derived from the earlier records.
  EXPECT_EQ(w.state.get(), *derived);
  auto c = w.writer->commit(request_draft("c"), rules, w.state);
  ASSERT_TRUE(c);
  // The first commit after reopening takes time 5, continuing the sequence rather than restarting
  // it.
  EXPECT_EQ(w.writer->find(c->id)->time, 5u);
  expect_replays(w.writer->records(), rules);
}

// A session of many kinds, committed through the writer and built in memory by the verifier's own
// test builder (which completes, judges and applies records its own way): the same records, byte
// for byte, and the same state. Covers signing, a rejection, a retraction and the taint it spreads
// into the evidence of a later record.
TEST(LogWriter, WritesWhatAnIndependentBuilderWrites) {
  using namespace testing;  // the builder's payloads and refs
  // The builder supplies the rules too, so the writer and the builder judge under the same ones.
  LogBuilder b;
  const auto rules = b.rules();
  TempDir tmp;
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  std::array<uint8_t, 32> seed{};
  seed.fill(5);
  auto user_key = crypto::SigningKey::from_seed(seed);
  ASSERT_TRUE(user_key);
  // The builder signs kUser's records with the same seed value as user_key, so both sides produce
  // identical signatures.
  b.sign_as(kUser, 5);

  // Commits one draft both ways; refs reversed and repeated for the writer, which must sort them.
  auto both = [&](const Draft& d, std::string_view expected_outcome = "Accept") -> Digest32 {
    // The builder completes the draft into the full record the writer should produce, including
    // time, evidence and signature.
    const Record expected = b.make(d);
    RecordDraft draft;
    // The author goes in unsigned; the writer adds the signature itself when a key is passed.
    draft.author = {expected.author.id, expected.author.type, std::nullopt};
    draft.data = expected.data;
    // The refs go in reversed and then again in order, so each appears twice and the first half is
    // backwards.
    draft.refs.assign(d.refs.rbegin(), d.refs.rend());
    draft.refs.insert(draft.refs.end(), d.refs.begin(), d.refs.end());
    draft.space = expected.space;
    draft.thread = expected.thread;
    draft.schema = expected.schema;
    draft.kind = expected.kind;
    // Only kUser's drafts are signed; every other author commits unsigned.
    auto out = w.writer->commit(draft, rules, w.state, expected.author.id == kUser ? &*user_key : nullptr);
    EXPECT_TRUE(out) << out.error().message;
    // Appending to the builder judges and applies the record its own way, giving the id and
    // judgement to compare against.
    const LogBuilder::Added added = b.append(expected);
    EXPECT_EQ(out->id, added.id);
    EXPECT_EQ(out->reason, added.judgement);
    // A judgement with no reason names Accept; a rejection names its reason code.
    EXPECT_EQ(outcome(added.judgement), expected_outcome);
    return added.id;
  };
  const Digest32 req = both({.payload = request_data()});
  both({.payload = requirement_data(), .refs = {cause(req)}});
  const Digest32 cand = both({.payload = candidate_data(), .refs = {cause(req)}});
  const Digest32 eval = both({.payload = evaluation_data(cand), .refs = {use(cand)}});
  const Digest32 sel =
      both({.payload = selection_data({cand}, std::vector<Digest32>{cand}), .refs = {use(eval), require(cand)}});
  const Digest32 cont =
      both({.payload = candidate_data(model::CandidateBasis::Continuation, cand, 2), .refs = {cause(sel)}});
  // An author the rules give no role is rejected with AuthorRoleInvalid, by the writer and the
  // builder alike.
  both({.payload = request_data(), .author = std::string("nobody")}, "AuthorRoleInvalid");
  // Retracting the candidate taints what depends on it, including the evaluation that Uses it.
  both({.payload = retraction_data(cand), .refs = {cause(cand)}});
  // This evaluation Uses the tainted evaluation, so its evidence must drop to Assumed.
  const Digest32 late = both({.payload = evaluation_data(cont), .refs = {use(cont), use(eval)}});

  ASSERT_EQ(w.writer->size(), b.records().size());
  // The same records byte for byte, in the same order, from both paths.
  EXPECT_TRUE(std::ranges::equal(w.writer->records(), b.records()));
  EXPECT_EQ(w.state.get(), b.state());
  EXPECT_EQ(w.writer->find(late)->evidence, EvidenceClass::Assumed);  // it Uses a tainted evaluation
  EXPECT_TRUE(w.state->retracted_records.contains(cand));
  // The first record, the Request by kUser, carries the signature made with user_key.
  EXPECT_TRUE(w.writer->records()[0].author.signature);
  expect_replays(w.writer->records(), rules);
}

// Rules that differ from the open-time rules in any field are refused before anything is written.
TEST(LogWriter, RulesDifferingInAnyFieldAreRefused) {
  using Mutation = std::function<void(verify::VerifierRules&)>;
  // Each entry changes one field of the rules, so a refusal can be traced to that field.
  const std::pair<std::string_view, Mutation> cases[] = {
      {"space", [](auto& r) { r.space = filled(3); }},
      {"kind_schema_map", [](auto& r) { r.kind_schema_map.erase(model::schema_id("quillmar.requirement.v1")); }},
      {"signature_required_kinds", [](auto& r) { r.signature_required_kinds.insert(RecordKind::Plan); }},
      {"author_keys", [](auto& r) { r.author_keys["bob"] = {filled(9)}; }},
      {"author_roles", [](auto& r) { r.author_roles["bob"] = model::AuthorRole::System; }},
      {"admin_retraction_actors", [](auto& r) { r.admin_retraction_actors.insert("root"); }},
      {"allowed_summary_types", [](auto& r) { r.allowed_summary_types.insert(model::SummaryType::Lesson); }},
      {"evidence_thresholds", [](auto& r) { r.evidence_thresholds[RecordKind::Request] = EvidenceClass::Reported; }},
      {"max_context_records", [](auto& r) { r.max_context_records += 1; }},
      {"min_binding", [](auto& r) { r.min_binding = model::BindingMode::Manifest; }},
      {"selection_requires_evaluation", [](auto& r) { r.selection_requires_evaluation = !r.selection_requires_evaluation; }},
      {"reaffirmation_actors", [](auto& r) { r.reaffirmation_actors.insert("alice"); }},
      {"max_considered", [](auto& r) { r.max_considered -= 1; }},
      {"selection_requires_approval", [](auto& r) { r.selection_requires_approval = !r.selection_requires_approval; }},
      {"reject_compromised_continuation",
       [](auto& r) { r.reject_compromised_continuation = !r.reject_compromised_continuation; }},
  };
  // Tying the case count to the list of rule field names makes a new rules field without a case
  // here fail to compile.
  static_assert(std::size(cases) == verify::kRulesFieldNames.size());
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  ASSERT_TRUE(w.writer->commit(request_draft("a"), rules, w.state));
  const std::string file = read_file(tmp / "records.log");
  for (const auto& [field, mutate] : cases) {
    verify::VerifierRules other = rules;
    mutate(other);
    // This guards against a mutation that leaves the rules unchanged, which would make the refusal
    // below meaningless.
    ASSERT_NE(other, rules) << field;
    auto out = w.writer->commit(request_draft("b"), other, w.state);
    ASSERT_FALSE(out) << field;
    EXPECT_EQ(out.error().log_kind(), LogErrorKind::RulesMismatch) << field;
    EXPECT_EQ(out.error().message, "commit rules differ from the rules used to open this writer");
    // The refusal happens before any write, so the file keeps its earlier bytes.
    EXPECT_EQ(read_file(tmp / "records.log"), file) << field;
    // A rules mismatch is a refusal of the checks, not a failure of the log, so the writer stays
    // usable.
    EXPECT_FALSE(w.writer->poisoned());
  }
  // With the open-time rules the same draft then commits.
  EXPECT_TRUE(w.writer->commit(request_draft("b"), rules, w.state));
}

// Drafts the writer must never append: the verifier rejects them, and their Verdict could never
// be replayed, so one of them would leave the log unverifiable. They are refused before anything
// is written, and the log replays and takes further commits.
TEST(LogWriter, DraftsThatWouldEndTheLogAreRefused) {
  struct Case {
    std::string_view what;
    std::function<void(RecordDraft&)> change;
  };
  // Two cases try to commit a Verdict as a subject, two try to write into another space.
  const Case cases[] = {
      {"kind Verdict with the Verdict schema",
       [](RecordDraft& d) {
         d.kind = RecordKind::Verdict;
         d.schema = model::schema_id("quillmar.verdict.v1");
         d.author = {"verifier", model::AuthorRole::Verifier, std::nullopt};
       }},
      {"kind Verdict under a Request schema", [](RecordDraft& d) { d.kind = RecordKind::Verdict; }},
      {"another space", [](RecordDraft& d) { d.space = filled(0xee); }},
      {"another space and thread",
       [](RecordDraft& d) {
         d.space = filled(0xee);
         d.thread = filled(0xee);
       }},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps each refusal independent of the others.
    TempDir tmp;
    const auto rules = writer_rules();
    auto w = open_writer(tmp.path(), rules);
    ASSERT_TRUE(w.writer);
    auto first = w.writer->commit(request_draft("a"), rules, w.state);
    ASSERT_TRUE(first);
    RecordDraft d = request_draft("b");
    c.change(d);
    // The file's bytes are captured after the accepted pair, to show the refused commit added
    // nothing.
    const std::string file = read_file(tmp / "records.log");
    auto out = w.writer->commit(d, rules, w.state);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().log_kind(), LogErrorKind::DraftRefused) << c.what;
    EXPECT_EQ(read_file(tmp / "records.log"), file) << c.what;
    EXPECT_FALSE(fs::exists(tmp / ".intent")) << c.what;
    EXPECT_FALSE(w.writer->poisoned()) << c.what;
    // The writer takes a further commit after the refusal, and the log with it still replays.
    ASSERT_TRUE(w.writer->commit(request_draft("c"), rules, w.state)) << c.what;
    expect_replays(w.writer->records(), rules);
    // And a new writer opens on it.
    w.writer.reset();
    // A fresh writer opens on the directory, so the refusal left nothing a replay at open would
    // reject.
    EXPECT_TRUE(open_writer(tmp.path(), rules).writer) << c.what;
  }
  // The messages say what is wrong.
  EXPECT_NE(LogError::verdict_draft().message.find("Verdict"), std::string::npos);
  EXPECT_NE(LogError::foreign_space_draft(filled(0xee), filled(1)).message.find("space"), std::string::npos);
}

// An interrupted commit whose subject holds the last time with canonical bytes cannot be given its
// Verdict: the Verdict's time has none, so it cannot be sealed. The open reports it as the log's
// JSON error around the canonical writer's own text, keeping that failure's code, and writes nothing.
TEST(LogWriter, VerdictThatCannotBeSealedKeepsItsCause) {
  constexpr uint64_t kLastSafe = 9007199254740991;  // 2^53 - 1
  const auto rules = writer_rules();
  Record subject;
  {
    TempDir made;
    auto w = open_writer(made.path(), rules);
    ASSERT_TRUE(w.writer);
    ASSERT_TRUE(w.writer->commit(request_draft("late"), rules, w.state));
    // A real committed subject serves as the template, so only its time differs from a valid
    // record.
    subject = w.writer->records()[0];
  }
  // Resealing with the last safe integer gives valid canonical bytes, but its Verdict would need
  // time 2^53, one past the safe range.
  subject.time = kLastSafe;
  ASSERT_TRUE(model::seal(subject));
  TempDir tmp;
  // A log holding only a subject looks like a commit interrupted before its Verdict, which open
  // tries to complete.
  testing::write_bytes(tmp / "records.log", testing::frames_of({subject}));
  // Open builds the missing Verdict, and sealing it fails on the time 9007199254740992.
  auto opened = LogWriter::open(tmp.path(), rules);
  ASSERT_FALSE(opened);
  // The code from the canonical writer's failure is kept, while the kind reported is the log's
  // JSON error.
  EXPECT_EQ(opened.error().code, ErrorCode::NotCanonical);
  EXPECT_EQ(opened.error().message,
            "JSON error: integer 9007199254740992 exceeds the I-JSON safe range required by JCS");
  EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Json);
  // The failed completion leaves the file exactly as it was.
  EXPECT_EQ(read_file(tmp / "records.log"), testing::frames_of({subject}));
}

// The state given to a commit must be exactly the state of the log: a stale copy, the state of
// another log, or the right state changed in any one field are refused before anything is written.
TEST(LogWriter, StateOtherThanTheLogsIsRefused) {
  using Mutation = std::function<void(verify::DerivedState&)>;
  // Two arbitrary digests used as keys and values that do not belong to the log.
  const Digest32 x = filled(0x41), y = filled(0x42);
  // Each entry changes one field, or one entry of a field, of the log's true state.
  const std::pair<std::string_view, Mutation> fields[] = {
      {"accepted_records", [&](auto& s) { s.accepted_records.insert(x); }},
      {"active_requests", [&](auto& s) { s.active_requests.insert(x); }},
      {"active_capabilities", [&](auto& s) { s.active_capabilities[{"a", "c", x}] = y; }},
      {"valid_approvals", [&](auto& s) { s.valid_approvals[x] = y; }},
      {"class_approvals", [&](auto& s) { s.class_approvals[{"c", std::nullopt, x}] = y; }},
      {"open_actions", [&](auto& s) { s.open_actions.insert(x); }},
      {"action_to_request", [&](auto& s) { s.action_to_request[x] = y; }},
      {"active_summaries", [&](auto& s) { s.active_summaries[x] = y; }},
      {"replaced_records", [&](auto& s) { s.replaced_records.insert(x); }},
      {"request_open_action_count", [&](auto& s) { s.request_open_action_count[x] = 1; }},
      {"usage_counts", [&](auto& s) { s.usage_counts[{x, "r"}].done = 1; }},
      {"active_plans", [&](auto& s) { s.active_plans[x] = y; }},
      {"response_turns", [&](auto& s) { s.response_turns[x] = 1; }},
      {"capability_index", [&](auto& s) { s.capability_index[x] = {"a", "c", y}; }},
      {"exact_approval_index", [&](auto& s) { s.exact_approval_index[x] = y; }},
      {"class_approval_index", [&](auto& s) { s.class_approval_index[x] = {"c", "a", y}; }},
      {"retracted_records", [&](auto& s) { s.retracted_records.insert(x); }},
      {"tainted_records", [&](auto& s) { s.tainted_records.insert(x); }},
      {"epistemic_dependents", [&](auto& s) { s.epistemic_dependents[x].insert(y); }},
      {"requirement_keys", [&](auto& s) { s.requirement_keys[x].insert("k"); }},
      {"requirement_index", [&](auto& s) { s.requirement_index[x] = {y, "k"}; }},
      {"applied_up_to +1", [&](auto& s) { s.applied_up_to += 1; }},
      {"applied_up_to -1", [&](auto& s) { s.applied_up_to -= 1; }},
      {"an accepted record dropped", [&](auto& s) { s.accepted_records.erase(s.accepted_records.sorted().front()); }},
      {"an entry replaced by another of the same count",
       [&](auto& s) {
         s.accepted_records.erase(s.accepted_records.sorted().front());
         s.accepted_records.insert(x);
       }},
      {"a requirement key changed",
       [&](auto& s) {
         auto& keys = s.requirement_keys.find(s.requirement_keys.sorted().front()->first)->second;
         keys.erase(keys.begin());
         keys.insert("other");
       }},
  };
  // At least one mutation per field of the derived state.
  static_assert(std::size(fields) >= 22);

  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  auto req = w.writer->commit(request_draft("a"), rules, w.state);
  ASSERT_TRUE(req);
  // A Requirement with key "k" gives the state requirement keys for the later mutations to change.
  ASSERT_TRUE(w.writer->commit(requirement_draft(req->id, "k"), rules, w.state));
  // This copy reflects the log before the next commit, so it is one pair behind.
  const TrackedState stale = w.state;  // a copy taken before the last commit
  ASSERT_TRUE(w.writer->commit(request_draft("b"), rules, w.state));

  TempDir other_dir;
  auto other = open_writer(other_dir.path(), rules);
  ASSERT_TRUE(other.writer);
  ASSERT_TRUE(other.writer->commit(request_draft("elsewhere"), rules, other.state));
  ASSERT_TRUE(other.writer->commit(request_draft("b"), rules, other.state));
  ASSERT_TRUE(other.writer->commit(request_draft("c"), rules, other.state));
  // Equal applied_up_to means the length alone cannot tell the two states apart; their content
  // must.
  ASSERT_EQ(other.state->applied_up_to, w.state->applied_up_to);  // same length, other content

  std::vector<std::pair<std::string, TrackedState>> wrong;
  wrong.emplace_back("stale copy", stale);
  wrong.emplace_back("state of another log", other.state);
  // A default-constructed state is also refused against a log that is not empty.
  wrong.emplace_back("empty state", TrackedState());
  for (const auto& [field, mutate] : fields) {
    TrackedState s = w.state;
    // modify() hands out write access to the copy without touching the writer's own state.
    mutate(s.modify());
    // This guards against a mutation that happens to leave the state equal to the log's.
    ASSERT_NE(s.get(), w.state.get()) << field;
    wrong.emplace_back(std::string(field), std::move(s));
  }
  const std::string file = read_file(tmp / "records.log");
  for (auto& [what, s] : wrong) {
    const verify::DerivedState given = s.get();
    auto out = w.writer->commit(request_draft("x"), rules, s);
    ASSERT_FALSE(out) << what;
    EXPECT_EQ(out.error().log_kind(), LogErrorKind::StateMismatch) << what;
    EXPECT_EQ(out.error().message, "derived state does not match the current log; rebuild it before committing");
    // The refused commit must not change the state it was given.
    EXPECT_EQ(s.get(), given) << what;  // a refused commit leaves the state alone
  }
  // None of the refused commits reached the file.
  EXPECT_EQ(read_file(tmp / "records.log"), file);
  EXPECT_FALSE(w.writer->poisoned());
  // The writer's own state is still accepted after all the refusals.
  EXPECT_TRUE(w.writer->commit(request_draft("x"), rules, w.state));
}

// The writer recognises the state it left behind without deriving the log's state again; any
// other state, even an equal one, is compared in full, and an equal one passes.
TEST(LogWriter, StateCheckIsConstantTimeForTheWritersOwnState) {
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.writer->commit(request_draft("r" + std::to_string(i)), rules, w.state));
  // Five commits with the state the writer left behind never needed a full comparison.
  EXPECT_EQ(w.writer->full_state_comparisons(), 0u);
  // A copy of the writer's state is the same state: no comparison either.
  TrackedState copy = w.state;
  // A copy keeps the writer's seal, so it too is recognised without a comparison.
  ASSERT_TRUE(w.writer->commit(request_draft("copy"), rules, copy));
  EXPECT_EQ(w.writer->full_state_comparisons(), 0u);
  // Unsealed but equal: compared once, accepted, and sealed again.
  TrackedState rebuilt(*verify::derive_state(w.writer->records()));
  EXPECT_FALSE(rebuilt.sealed());
  // The unsealed state is compared in full once, found equal, accepted, and then sealed by the
  // commit.
  ASSERT_TRUE(w.writer->commit(request_draft("rebuilt"), rules, rebuilt));
  EXPECT_EQ(w.writer->full_state_comparisons(), 1u);
  EXPECT_TRUE(rebuilt.sealed());
  // Once sealed, the rebuilt state passes the next commit without another comparison.
  ASSERT_TRUE(w.writer->commit(request_draft("again"), rules, rebuilt));
  EXPECT_EQ(w.writer->full_state_comparisons(), 1u);
  // Write access, even without a change, costs the full comparison once.
  (void)rebuilt.modify();
  ASSERT_TRUE(w.writer->commit(request_draft("touched"), rules, rebuilt));
  EXPECT_EQ(w.writer->full_state_comparisons(), 2u);
  // A moved-from state holds nothing and is not taken for the writer's.
  TrackedState taken = std::move(rebuilt);
  EXPECT_FALSE(rebuilt.sealed());  // NOLINT(bugprone-use-after-move): checking exactly that
  // The moved-from state holds nothing and has no seal, so it is refused like any state that
  // differs.
  auto out = w.writer->commit(request_draft("moved"), rules, rebuilt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().log_kind(), LogErrorKind::StateMismatch);
  // The moved-to state kept the seal and the content, so it commits.
  EXPECT_TRUE(w.writer->commit(request_draft("moved"), rules, taken));
  // The seal of one writer means nothing to another on the same directory.
  w.writer.reset();
  auto reopened = LogWriter::open(tmp.path(), rules);
  ASSERT_TRUE(reopened);
  // The new writer cannot recognise the old writer's seal, so it compares the state in full once
  // and then accepts it.
  ASSERT_TRUE(reopened->commit(request_draft("after reopen"), rules, taken));
  EXPECT_EQ(reopened->full_state_comparisons(), 1u);
  expect_replays(reopened->records(), rules);
}

TEST(LogWriter, RoomCheckRefusalLeavesAUsableWriter) {
  TempDir probe;
  const auto rules = writer_rules();
  // The file's size after one and after two commits of the same draft.
  uint64_t one = 0, two = 0;
  {
    // The probe writer measures the real sizes rather than assuming a frame length.
    auto w = open_writer(probe.path(), rules);
    ASSERT_TRUE(w.writer);
    ASSERT_TRUE(w.writer->commit(request_draft("a"), rules, w.state));
    one = fs::file_size(probe / "records.log");
    ASSERT_TRUE(w.writer->commit(request_draft("a"), rules, w.state));
    two = fs::file_size(probe / "records.log");
  }
  struct Case {
    uint64_t limit;
    int commits_that_fit;
  };
  // A limit equal to a size admits the commit that reaches it, one byte less refuses it, hence
  // zero, one, one and two commits fitting.
  for (const Case c : {Case{one - 1, 0}, Case{one, 1}, Case{two - 1, 1}, Case{two, 2}}) {
    TempDir tmp;
    auto w = open_writer(tmp.path(), rules, c.limit);
    ASSERT_TRUE(w.writer);
    // Commits up to the limit succeed; the next one is the one that must be refused.
    for (int i = 0; i < c.commits_that_fit; ++i) ASSERT_TRUE(w.writer->commit(request_draft("a"), rules, w.state));
    const uint64_t size_before = fs::file_size(tmp / "records.log");
    auto out = w.writer->commit(request_draft("a"), rules, w.state);
    ASSERT_FALSE(out) << c.limit;
    EXPECT_EQ(out.error().log_kind(), LogErrorKind::LogTooLarge);
    // The size reported is what the file would have reached with both frames of the pair.
    if (c.commits_that_fit < 2) {
      // With no commit yet the refused pair would bring the file to one's size; after one commit,
      // to two's.
      const uint64_t would_be = c.commits_that_fit == 0 ? one : two;
      EXPECT_EQ(out.error().message, "log size of " + std::to_string(would_be) + " bytes exceeds configured limit of " +
                                           std::to_string(c.limit) + " bytes");
    }
    // The room check refuses before any write, so the file keeps its size.
    EXPECT_EQ(fs::file_size(tmp / "records.log"), size_before);
    EXPECT_FALSE(fs::exists(tmp / ".intent"));
    EXPECT_FALSE(w.writer->poisoned());
    // Still usable: a refusal of the checks is not a failure of the log.
    auto again = w.writer->commit(request_draft("a"), rules, w.state);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().log_kind(), LogErrorKind::LogTooLarge);
  }
}

TEST(LogWriter, OpenRefusesALogThatDoesNotReplay) {
  const auto rules = writer_rules();
  TempDir good;
  std::vector<Record> records;
  {
    // Two accepted pairs give records at indexes 0 to 3 for building the broken logs.
    auto w = open_writer(good.path(), rules);
    ASSERT_TRUE(w.writer);
    ASSERT_TRUE(w.writer->commit(request_draft("a"), rules, w.state));
    ASSERT_TRUE(w.writer->commit(request_draft("b"), rules, w.state));
    records.assign(w.writer->records().begin(), w.writer->records().end());
  }
  struct Case {
    std::string_view what;
    std::vector<Record> log;
    std::optional<ReasonCode> reason;
  };
  // A Verdict at time 1 whose subject is not in the log.
  Record subject_before_time = records[0];
  // Moving the subject to time 0 places its Verdict at time 1, the start of the log.
  subject_before_time.time = 0;
  auto orphan = verify::build_verdict(subject_before_time, 1, std::nullopt);
  ASSERT_TRUE(orphan);
  Record tampered = records[2];
  // Changing the data without resealing leaves an id that no longer matches the record.
  tampered.data.push_back(' ');
  std::vector<Record> swapped = records;
  // Swapping the two subjects breaks the order of times and the pairing of subjects with Verdicts.
  std::swap(swapped[0], swapped[2]);
  const Case cases[] = {
      {"a Verdict first", {*orphan}, ReasonCode::RefUnresolved},
      {"a log starting at time 2", {records[1]}, ReasonCode::InvalidPayload},
      {"a record whose id does not match", {records[0], records[1], tampered, records[3]}, ReasonCode::InvalidPayload},
      {"pairs out of order", swapped, ReasonCode::InvalidPayload},
      {"two subjects in a row, then a Verdict", {records[0], records[2], records[3]}, ReasonCode::InvalidPayload},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string bytes = testing::frames_of(c.log);
    testing::write_bytes(tmp / "records.log", bytes);
    // Open replays the existing records before it allows any commit.
    auto opened = LogWriter::open(tmp.path(), rules);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().log_kind(), LogErrorKind::ReplayFailed) << c.what;
    EXPECT_EQ(opened.error().reason, c.reason) << c.what;
    // The message names the reason code when replay gives one.
    EXPECT_EQ(opened.error().message,
              "existing log failed replay verification" + (c.reason ? ": " + std::string(json::name(*c.reason)) : ""));
    // A log that fails replay is left byte for byte as it was.
    EXPECT_EQ(read_file(tmp / "records.log"), bytes) << c.what;  // never modified
    // The lock went with the failed open.
    EXPECT_TRUE(LogStore::open(posix_file_system(), tmp.path())) << c.what;
  }
  // The same log under other rules: a Request whose author is unknown to them does not replay.
  auto other = rules;
  // Without a role for alice, her Requests fail replay under these rules even though the log
  // itself is intact.
  other.author_roles.erase("alice");
  auto opened = LogWriter::open(good.path(), other);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().log_kind(), LogErrorKind::ReplayFailed);
}

TEST(LogWriter, SecondWriterOnTheDirectoryIsLocked) {
  TempDir tmp;
  const auto rules = writer_rules();
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  // The first writer still holds the directory's lock, so a second open fails.
  auto second = LogWriter::open(tmp.path(), rules);
  ASSERT_FALSE(second);
  // The message names the lock as the cause.
  EXPECT_EQ(second.error().message, "log is already locked by another writer");
  w.writer.reset();
  // Dropping the first writer releases the lock and a new open succeeds.
  EXPECT_TRUE(LogWriter::open(tmp.path(), rules));
}

}  // namespace
}  // namespace quillmar::log

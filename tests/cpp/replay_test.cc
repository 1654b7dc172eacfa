// The replay engine: the structure of a log (time chain, ids, subject and Verdict pairs), the
// Verdict check, the comparison of recorded verdicts with judgements, the generic checks every
// subject passes, build_verdict and derive_state.
#include "core/verify/replay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/verify/judging.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::AuthorRole;
using model::EvidenceClass;
using model::Record;
using model::RecordKind;

// Tests the replay engine and the judging it re-runs. Each test builds a log through LogBuilder,
// usually the eight-record small_log of four subject and Verdict pairs, changes copies of its
// records, and checks the ReplayOutcome, Judgement or DerivedState that results. A changed record
// is passed through reseal so that its stored id matches its content again, which keeps the id
// check from hiding the fault under test; cases that leave the id stale test that check instead.
// Most tests are tables of cases, compared through the reason name from reason_of or outcome. Many
// judging tests end by replaying the builder's own log, showing that the Verdicts the builder
// recorded agree with what replay judges.
void reseal(Record& r) { ASSERT_TRUE(model::seal(r).has_value()); }

// Returns the name of the failure reason, or "none" when replay found none, so that case tables
// can compare a clean outcome as a plain string too.
std::string reason_of(const ReplayOutcome& o) { return o.reason ? std::string(model::name(*o.reason)) : "none"; }

// A small clean log: request, candidate, evaluation, selection (8 records).
LogBuilder small_log() {
  // Records alternate subject then its Verdict, with times 1 to 8 and no gaps, so index 2k is a
  // subject and 2k+1 its Verdict; the structural and Verdict cases below depend on these
  // positions.
  LogBuilder b;
  b.request();
  b.chosen_candidate();
  return b;
}

// Builds an Accept Verdict one tick after the subject, then overwrites its data with the canonical
// bytes of data and reseals it. The result is a well-formed Verdict carrying any result and reason
// pair, including pairs that disagree with the subject's judgement. It uses EXPECT rather than
// ASSERT because the function returns a value.
Record verdict_with(const Record& subject, const model::VerdictData& data) {
  auto v = build_verdict(subject, subject.time + 1, std::nullopt);
  EXPECT_TRUE(v.has_value());
  auto bytes = model::payload_bytes(data);
  v->data.assign(bytes->begin(), bytes->end());
  EXPECT_TRUE(model::seal(*v).has_value());
  return *v;
}

// With no records there is no time to report, so last_time stays 0, and nothing is retracted,
// tainted or standing.
TEST(Replay, EmptyLogIsClean) {
  const ReplayOutcome o = replay({}, test_rules());
  EXPECT_FALSE(o.failed);
  EXPECT_FALSE(o.reason.has_value());
  EXPECT_EQ(o.checked_records, 0u);
  EXPECT_EQ(o.last_time, 0u);
  EXPECT_TRUE(o.retracted.empty() && o.tainted.empty() && o.standing == Standing{});
}

// checked_records counts subjects and Verdicts alike, so all 8 records of the small log are
// counted.
TEST(Replay, CleanLogChecksEveryRecord) {
  LogBuilder b = small_log();
  const ReplayOutcome o = b.replay();
  EXPECT_FALSE(o.failed) << reason_of(o);
  EXPECT_EQ(o.checked_records, b.records().size());
  EXPECT_EQ(o.last_time, b.records().back().time);
}

// Logs broken in their structure, each with the reason and the count of records verified first.
TEST(Replay, StructuralFailures) {
  struct Case {
    std::string name;
    std::function<void(std::vector<Record>&)> mutate;
    std::string reason;
    // The number of records replay had verified before it stopped.
    uint64_t checked;
  };
  // Checks over the whole log (a time chain starting at 1 without gaps, and stored ids that match
  // content) run before any pair is verified, so those faults report 0 checked even when they sit
  // at record 5. Pair faults count the pairs verified before them: "a subject last" drops record 7
  // and stops after three full pairs, 6 records.
  const std::vector<Case> cases = {
      {"a subject alone", [](auto& rs) { rs.resize(1); }, "InvalidPayload", 0},
      {"a subject last", [](auto& rs) { rs.pop_back(); }, "InvalidPayload", 6},
      {"a Verdict first",
       [](auto& rs) {
         // Removing the Request and shifting every time down by one keeps the chain valid and the
         // ids resealed, so the first record is a Verdict whose subject is gone.
         rs.erase(rs.begin());
         for (Record& r : rs) {
           --r.time;
           reseal(r);
         }
       },
       "RefUnresolved", 0},
      {"time starting at 2",
       [](auto& rs) {
         for (Record& r : rs) {
           ++r.time;
           reseal(r);
         }
       },
       "InvalidPayload", 0},
      {"a gap after the first record",
       [](auto& rs) {
         // Record 0 keeps time 1 and the rest move to 3 through 9, which leaves one gap right
         // after the first record.
         for (size_t i = 1; i < rs.size(); ++i) {
           ++rs[i].time;
           reseal(rs[i]);
         }
       },
       "InvalidPayload", 0},
      {"a gap in time",
       [](auto& rs) {
         // The gap here falls between records 3 and 4; it is still found before any pair is
         // checked.
         for (size_t i = 4; i < rs.size(); ++i) {
           ++rs[i].time;
           reseal(rs[i]);
         }
       },
       "InvalidPayload", 0},
      {"a stored id that is not the record's", [](auto& rs) { rs[5].id[0] ^= 1; }, "InvalidPayload", 0},
      {"a changed byte of data, id kept", [](auto& rs) { rs[2].data.back() ^= 1; }, "InvalidPayload", 0},
      {"two subjects in a row",
       [](auto& rs) {
         // Copying the Candidate over its Verdict at time 4 makes record 3 a second subject with
         // its own resealed id. Only the pairing is wrong, so the first pair, 2 records, is
         // verified.
         rs[3] = rs[2];
         rs[3].time = 4;
         reseal(rs[3]);
       },
       "InvalidPayload", 2},
      {"a second Verdict for a subject",
       [](auto& rs) {
         // The copy of the Request's Verdict is appended at time 9, so the chain stays whole; all
         // four pairs verify (8 records) before the extra Verdict fails.
         Record extra = rs[1];
         extra.time = rs.size() + 1;
         reseal(extra);
         rs.push_back(extra);
       },
       "InvalidPayload", 8},
      {"two subjects in a row, and a wrong id further on: the id decides",
       [](auto& rs) {
         rs[3] = rs[2];
         rs[3].time = 4;
         reseal(rs[3]);
         // The unresealed id at record 7 wins over the pairing fault at record 3, because ids are
         // checked over the whole log first.
         rs[7].id[0] ^= 1;
       },
       "InvalidPayload", 0},
      {"a Verdict naming nothing, and a wrong id further on: the id decides",
       [](auto& rs) {
         // filled(9) names no record, but the stale id of record 6 is found first, with 0 checked.
         rs[3].refs[0].target = filled(9);
         reseal(rs[3]);
         rs[6].id[5] ^= 1;
       },
       "InvalidPayload", 0},
      {"a Verdict naming nothing, every id right",
       [](auto& rs) {
         // With every id right, the Verdict check itself fails on the unresolved target after the
         // first pair.
         rs[3].refs[0].target = filled(9);
         reseal(rs[3]);
       },
       "RefUnresolved", 2},
      {"a Verdict naming an earlier subject",
       [](auto& rs) {
         // The Request exists but is not the subject just before this Verdict, so the target
         // resolves and is still refused, with InvalidPayload rather than RefUnresolved.
         rs[3].refs[0].target = rs[0].id;
         reseal(rs[3]);
       },
       "InvalidPayload", 2},
  };
  // Each case starts from a fresh copy, so one case's changes cannot leak into the next.
  for (const Case& c : cases) {
    std::vector<Record> records = small_log().records();
    c.mutate(records);
    const ReplayOutcome o = replay(records, test_rules());
    EXPECT_TRUE(o.failed) << c.name;
    EXPECT_EQ(reason_of(o), c.reason) << c.name;
    EXPECT_EQ(o.checked_records, c.checked) << c.name;
    // Even a fault found by the whole-log checks reports last_time from the final record, and a
    // failed replay reports no retractions, taint or standing.
    EXPECT_EQ(o.last_time, records.back().time) << c.name;
    EXPECT_TRUE(o.retracted.empty() && o.tainted.empty() && o.standing == Standing{}) << c.name;
  }
}

// Each failure of the Verdict check, on the Verdict of the second subject (records 2 and 3).
TEST(Replay, VerdictCheck) {
  struct Case {
    std::string name;
    std::function<void(Record&, const std::vector<Record>&)> mutate;
    std::string reason;
  };
  // Each case changes one thing in the Candidate's Verdict (record 3). A target that resolves to
  // the wrong kind of record, as the Verdict rs[1] does, is InvalidPayload, while a missing target
  // is RefUnresolved. A thread other than the subject's is refused. Changing only the author id
  // passes, so the check ignores it.
  const std::vector<Case> cases = {
      {"schema of another kind", [](Record& v, auto&) { v.schema = model::schema_id("quillmar.request.v1"); },
       "KindSchemaMismatch"},
      {"author type", [](Record& v, auto&) { v.author.type = AuthorRole::System; }, "InvalidPayload"},
      {"signed", [](Record& v, auto&) { v.author.signature = model::Signature{std::string(64, 'a'), std::vector<uint8_t>(64, 1)}; },
       "InvalidPayload"},
      {"foreign space", [](Record& v, auto&) { v.space = filled(9); }, "InvalidPayload"},
      {"evidence", [](Record& v, auto&) { v.evidence = EvidenceClass::Verified; }, "InvalidPayload"},
      {"data not canonical",
       [](Record& v, auto&) {
         // The canonical text has no space after the colon; this space is its only difference.
         const std::string text = R"({"reason": null,"result":"Accept"})";
         v.data.assign(text.begin(), text.end());
       },
       "InvalidPayload"},
      {"data not a verdict",
       [](Record& v, auto&) {
         // Canonical key order and layout, but the result names no verdict result.
         const std::string text = R"({"result":"Maybe","reason":null})";
         v.data.assign(text.begin(), text.end());
       },
       "InvalidPayload"},
      {"two refs", [](Record& v, auto& rs) { v.refs.push_back(cause(rs[0].id)); }, "InvalidPayload"},
      {"a Use ref", [](Record& v, auto&) { v.refs[0].type = RefType::Use; }, "InvalidPayload"},
      {"no ref", [](Record& v, auto&) { v.refs.clear(); }, "InvalidPayload"},
      {"unknown target", [](Record& v, auto&) { v.refs[0].target = filled(7); }, "RefUnresolved"},
      {"target a Verdict", [](Record& v, auto& rs) { v.refs[0].target = rs[1].id; }, "InvalidPayload"},
      {"target of another thread", [](Record& v, auto&) { v.thread = filled(3); }, "InvalidPayload"},
      {"author id is not looked at", [](Record& v, auto&) { v.author.id = "someone"; }, "none"},
  };
  for (const Case& c : cases) {
    std::vector<Record> records = small_log().records();
    c.mutate(records[3], records);
    // Resealing after the change keeps the whole-log id check from stopping replay before the
    // Verdict check runs.
    reseal(records[3]);
    const ReplayOutcome o = replay(records, test_rules());
    EXPECT_EQ(reason_of(o), c.reason) << c.name;
    // Passing cases, such as the author id one, verify every record, so the count of 2 applies
    // only on failure.
    if (o.failed) {
      EXPECT_EQ(o.checked_records, 2u) << c.name;
    }
  }
}

// Every row of the comparison of a recorded verdict with the judgement of its subject.
TEST(Replay, RecordedVerdictAgainstJudgement) {
  using model::VerdictData;
  using model::VerdictResult;
  constexpr auto Accept = VerdictResult::Accept;
  constexpr auto Reject = VerdictResult::Reject;
  struct Case {
    bool subject_accepted;  // an accepted Request, or a Request rejected RequestMissing
    VerdictData recorded;
    std::string reason;     // "none" when they agree
  };
  // A recorded verdict agrees only when both result and reason equal the judgement: Accept with
  // null, or Reject with RequestMissing. An Accept that carries any reason disagrees. On a
  // mismatch, an accepted subject gives InvalidPayload, while a rejected subject gives its
  // judgement's reason whatever was recorded; for example, a recorded Reject with InvalidPayload
  // reports RequestMissing.
  const Case cases[] = {
      {true, {Accept, std::nullopt}, "none"},
      {false, {Accept, std::nullopt}, "RequestMissing"},
      {false, {Accept, ReasonCode::RequestMissing}, "RequestMissing"},
      {true, {Reject, ReasonCode::RequestMissing}, "InvalidPayload"},
      {true, {Reject, std::nullopt}, "InvalidPayload"},
      {true, {Accept, ReasonCode::Refused}, "InvalidPayload"},
      {false, {Reject, ReasonCode::RequestMissing}, "none"},
      {false, {Reject, std::nullopt}, "RequestMissing"},
      {false, {Reject, ReasonCode::InvalidPayload}, "RequestMissing"},
  };
  for (const Case& c : cases) {
    LogBuilder b;
    // A cause naming no record gets this Request rejected. In the false rows it becomes the parent
    // that gets the subject rejected with RequestMissing.
    const Digest32 rejected_parent = b.add({.payload = request_data(), .refs = {cause(filled(1))}}).id;
    // In the true rows an accepted Request is added as parent, so the log has 6 records instead of
    // 4.
    const Digest32 parent = c.subject_accepted ? b.request() : rejected_parent;
    const auto added = b.add({.payload = request_data(parent), .refs = {cause(parent)}});
    ASSERT_EQ(added.accepted(), c.subject_accepted);
    std::vector<Record> records = b.records();
    // The subject's Verdict is the last record. Its replacement is built one tick after the
    // subject, so the time chain still holds.
    records.back() = verdict_with(records[records.size() - 2], c.recorded);
    const ReplayOutcome o = replay(records, b.rules());
    SCOPED_TRACE(std::string(model::name(c.recorded.result)) + " " +
                 (c.recorded.reason ? std::string(model::name(*c.recorded.reason)) : "null"));
    EXPECT_EQ(reason_of(o), c.reason);
    // On a mismatch the final pair is not counted; for example, 6 records give 4 checked.
    EXPECT_EQ(o.checked_records, c.reason == "none" ? records.size() : records.size() - 2);
  }
}

// The Verdict payload check matches exactly the texts that read as a VerdictData and write back
// to the same bytes: every canonical text, and none of the near misses.
TEST(Replay, CanonicalVerdictIsReadingAndWritingBack) {
  // Builds every text in canonical form: key reason before result, no whitespace, and a reason of
  // null or each reason code name, giving 2 × (names + 1) texts.
  std::vector<std::string> texts;
  for (const std::string_view result : {"Accept", "Reject"}) {
    texts.push_back(std::string(R"({"reason":null,"result":")") + std::string(result) + "\"}");
    for (const std::string_view reason : model::kReasonCodeNames) {
      texts.push_back(std::string(R"({"reason":")") + std::string(reason) + R"(","result":")" + std::string(result) + "\"}");
    }
  }
  // Near misses change whitespace, key order, case, escaping, or the names used, add or drop a key
  // or character, or are empty.
  const std::vector<std::string> near_misses = {
      R"({"reason": null,"result":"Accept"})",      R"({"result":"Accept","reason":null})",
      R"({"reason":null,"result":"Accept"} )",      R"( {"reason":null,"result":"Accept"})",
      R"({"reason":"refused","result":"Reject"})",  R"({"reason":"\u0052efused","result":"Reject"})",
      R"({"reason":"Nothing","result":"Reject"})",  R"({"reason":null,"result":"Maybe"})",
      R"({"reason":null})",                         R"({"reason":null,"result":"Accept","x":1})",
      R"({"reason":null,"result":"Accept"}"})",     R"({"reason":"Refused,"result":"Reject"})",
      R"({"reason":nul,"result":"Accept"})",        R"({"reason":null,"result":"Accept")",
      "",                                             R"({"reason":"","result":"Reject"})",
  };
  texts.insert(texts.end(), near_misses.begin(), near_misses.end());
  size_t canonical = 0;
  for (const std::string& text : texts) {
    auto read = model::read_payload_as<model::VerdictData>(text);
    // A text is expected to match only if it reads as VerdictData and its canonical bytes are the
    // same text exactly. So the expectation is derived from reading and writing back, not written
    // by hand.
    const bool expected = read && model::payload_bytes(*read) == text;
    const auto matched = canonical_verdict(text);
    EXPECT_EQ(matched.has_value(), expected) << text;
    // Where both agree that a text is canonical, the value canonical_verdict reads must also equal
    // the parsed one.
    if (matched && expected) {
      EXPECT_EQ(*matched, *read) << text;
    }
    canonical += expected;
  }
  // Exactly as many texts as were generated count as canonical, which ties the count to the list
  // of reason code names.
  EXPECT_EQ(canonical, 2 * (std::size(model::kReasonCodeNames) + 1));
}

TEST(Replay, BuildVerdictShape) {
  LogBuilder b;
  const Digest32 req = b.request();
  const Record& subject = b.records()[0];
  ASSERT_EQ(subject.id, req);
  // The time is passed in rather than taken from the subject. A missing reason gives an Accept
  // with a null reason; a reason gives a Reject carrying its name.
  auto accepted = build_verdict(subject, 2, std::nullopt);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(std::string(accepted->data.begin(), accepted->data.end()), R"({"reason":null,"result":"Accept"})");
  EXPECT_EQ(accepted->author.id, "verifier");
  EXPECT_EQ(accepted->author.type, AuthorRole::Verifier);
  EXPECT_FALSE(accepted->author.signature);
  EXPECT_EQ(accepted->kind, RecordKind::Verdict);
  EXPECT_EQ(accepted->schema, model::schema_id("quillmar.verdict.v1"));
  EXPECT_EQ(accepted->refs, std::vector<model::Ref>{cause(req)});
  EXPECT_EQ(accepted->evidence, EvidenceClass::Deterministic);
  EXPECT_EQ(accepted->time, 2u);
  EXPECT_EQ(accepted->space, subject.space);
  EXPECT_EQ(accepted->thread, subject.thread);
  // The stored id equals the id computed from content, so the Verdict comes out sealed.
  EXPECT_EQ(model::record_id(*accepted), accepted->id);
  auto rejected = build_verdict(subject, 2, ReasonCode::RequirementInvalid);
  ASSERT_TRUE(rejected);
  EXPECT_EQ(std::string(rejected->data.begin(), rejected->data.end()),
            R"({"reason":"RequirementInvalid","result":"Reject"})");
}

// The generic checks, in their order: each case breaks one and expects its code.
TEST(Judge, GenericChecks) {
  struct Case {
    std::string name;
    std::function<Judgement(LogBuilder&)> run;
    std::string expected;
    // A subject of a foreign space gets a Verdict of that space, which replay refuses.
    bool replays = true;
  };
  // Judges a record without appending it, so the builder's log stays unchanged and still replays.
  const auto judge_made = [](LogBuilder& b, const Record& r) { return judge(r, b.index(), b.rules(), b.state()); };
  // The numbers in case names give each check's place in judging order, and variants under one
  // number break that check in different ways. The first case is the control that is accepted.
  const std::vector<Case> cases = {
      {"a well-formed root Candidate", [](LogBuilder& b) { return b.add({.payload = candidate_data()}).judgement; },
       "Accept"},
      {"1 id not the record's",
       [&](LogBuilder& b) {
         Record r = b.make({.payload = candidate_data()});
         // The byte is flipped after make and never resealed, so the stored id no longer matches
         // the content.
         r.id[31] ^= 1;
         return judge_made(b, r);
       },
       "InvalidPayload"},
      {"2 refs in descending order",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 c = b.root_candidate();
         const Digest32 e = b.evaluation(c);
         // min and max order the two Use targets so that second-then-first is descending whatever
         // the digests are; keep_ref_order stops the builder from sorting them.
         const Digest32 first = std::min(c, e), second = std::max(c, e);
         return b.add({.payload = selection_data({c}, std::vector<Digest32>{c}),
                       .refs = {use(second), use(first), require(c), cause(req)},
                       .keep_ref_order = true})
             .judgement;
       },
       "InvalidPayload"},
      {"2 a repeated ref",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // The same ref appears twice; keep_ref_order stops the builder from collapsing or
         // reordering them.
         return b.add({.payload = candidate_data(), .refs = {cause(req), cause(req)}, .keep_ref_order = true}).judgement;
       },
       "InvalidPayload"},
      {"3 foreign space", [](LogBuilder& b) { return b.add({.payload = candidate_data(), .space = filled(4)}).judgement; },
       "InvalidPayload", false},
      {"4 schema the rules do not map",
       [](LogBuilder& b) {
         // Removing the mapping makes the Candidate schema unknown to the rules.
         b.rules().kind_schema_map.erase(model::schema_id("quillmar.candidate.v1"));
         return b.add({.payload = candidate_data()}).judgement;
       },
       "UnknownSchema"},
      {"4 schema mapped to another kind",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(), .kind = RecordKind::Evaluation}).judgement; },
       "KindSchemaMismatch"},
      {"5 role the kind does not admit",
       [](LogBuilder& b) { return b.add({.payload = request_data(), .author = std::string(kAgent)}).judgement; },
       "AuthorRoleInvalid"},
      {"5 author without a role",
       [](LogBuilder& b) {
         // "stranger" is given no role by the rules.
         return b.add({.payload = candidate_data(), .author = "stranger", .role = AuthorRole::Provider}).judgement;
       },
       "AuthorRoleInvalid"},
      {"5 author under another role than the rules give",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(), .role = AuthorRole::System}).judgement; },
       "AuthorRoleInvalid"},
      {"7 ref to an unknown record",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(), .refs = {use(filled(5))}}).judgement; },
       "RefUnresolved"},
      {"7 ref to a record of another space",
       [](LogBuilder& b) {
         // The foreign record is rejected at check 3. A Use of it is still refused for its space,
         // not resolved as a Use of a rejected record. It also leaves a foreign-space Verdict in
         // the log, so replay fails.
         const Digest32 foreign = b.add({.payload = candidate_data(), .space = filled(4)}).id;
         return b.add({.payload = candidate_data(), .refs = {use(foreign)}, .evidence = EvidenceClass::Reported})
             .judgement;
       },
       "RefCrossSpace", false},
      {"7 Require of a rejected record",
       [](LogBuilder& b) {
         // A cause naming no record gets the Request rejected. A Require of it does not resolve,
         // unlike the Use in the next case.
         const Digest32 rejected = b.add({.payload = request_data(), .refs = {cause(filled(1))}}).id;
         return b.add({.payload = candidate_data(), .refs = {require(rejected)}}).judgement;
       },
       "RefUnresolved"},
      {"7 Use of a rejected record resolves and weakens evidence",
       [](LogBuilder& b) {
         const Digest32 rejected = b.add({.payload = request_data(), .refs = {cause(filled(1))}}).id;
         const auto r = b.add({.payload = candidate_data(model::CandidateBasis::Root), .refs = {use(rejected)}});
         // The last record is the new Candidate's Verdict, so size - 2 is the Candidate, whose
         // stored evidence is Assumed.
         EXPECT_EQ(b.records()[b.records().size() - 2].evidence, EvidenceClass::Assumed);
         return r.judgement;
       },
       "Accept"},
      {"7 Require of a retracted record",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // After a retraction, a Require fails just as it does for a rejected record.
         b.retract(c, kAgent);
         return b.add({.payload = candidate_data(), .refs = {require(c)}}).judgement;
       },
       "RefUnresolved"},
      {"8 two Replace refs",
       [](LogBuilder& b) {
         // Two Capabilities serve as targets, so only the count of Replace refs is at fault.
         const Digest32 c1 = b.add({.payload = capability_data()}).id;
         const Digest32 c2 = b.add({.payload = capability_data()}).id;
         return b.add({.payload = capability_data(), .refs = {replace(c1), replace(c2)}}).judgement;
       },
       "InvalidPayload"},
      {"8 Replace by a kind that cannot replace",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = candidate_data(), .refs = {replace(c)}}).judgement;
       },
       "ReplacementInvalid"},
      {"8 Replace of a record of another kind",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = capability_data(), .refs = {replace(c)}}).judgement;
       },
       "ReplacementInvalid"},
      {"8 Replace of a rejected record",
       [](LogBuilder& b) {
         // Authored under the Provider role, this Capability is the rejected target the case name
         // refers to.
         const Digest32 rejected = b.add({.payload = capability_data(), .role = AuthorRole::Provider}).id;
         return b.add({.payload = capability_data(), .refs = {replace(rejected)}}).judgement;
       },
       "ReplacementInvalid"},
      {"9 declared evidence stronger than derived",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(), .evidence = EvidenceClass::Verified}).judgement; },
       "InvalidPayload"},
      {"9 declared evidence weaker than derived",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(), .evidence = EvidenceClass::Assumed}).judgement; },
       "InvalidPayload"},
      {"9 below the kind's threshold",
       [](LogBuilder& b) {
         // Raising the Selection threshold to Reported puts this otherwise well-formed Selection
         // below it.
         b.rules().evidence_thresholds[RecordKind::Selection] = EvidenceClass::Reported;
         const Digest32 c = b.root_candidate();
         const Digest32 e = b.evaluation(c);
         return b.add({.payload = selection_data({c}, std::vector<Digest32>{c}), .refs = {use(e), require(c)}})
             .judgement;
       },
       "EvidenceBelowThreshold"},
      {"10 a space after a colon",
       [](LogBuilder& b) {
         // Inserts a space after the first colon of the canonical bytes; .data overrides the bytes
         // the payload would give.
         auto bytes = model::payload_bytes(candidate_data());
         std::string text = *bytes;
         text.insert(text.find(':') + 1, " ");
         return b.add({.payload = candidate_data(), .data = text}).judgement;
       },
       "InvalidPayload"},
      {"10 bytes that do not read",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(), .data = "{\"source\":"}).judgement; },
       "InvalidPayload"},
      {"10 schema mapped by the rules but known to nobody",
       [](LogBuilder& b) {
         // The rules map a schema that no payload reader knows, so check 10 rather than check 4
         // refuses it.
         b.rules().kind_schema_map.emplace(model::schema_id("example.candidate.v9"), RecordKind::Candidate);
         return b.add({.payload = candidate_data(), .schema = "example.candidate.v9"}).judgement;
       },
       "UnknownSchema"},
      {"11 schema mapped to a kind whose payload differs",
       [](LogBuilder& b) {
         // Remapping the Candidate schema to Request, with a user author, lets checks 4 and 5
         // pass, so only the payload fails to read as a Request.
         b.rules().kind_schema_map[model::schema_id("quillmar.candidate.v1")] = RecordKind::Request;
         return b.add({.payload = candidate_data(), .author = std::string(kUser), .kind = RecordKind::Request})
             .judgement;
       },
       "InvalidPayload"},
  };
  for (const Case& c : cases) {
    LogBuilder b;
    // Each case gets a fresh builder, so changes to the rules stay in that case.
    EXPECT_EQ(outcome(c.run(b)), c.expected) << c.name;
    // Whatever was judged, the log the builder made replays to the same verdicts.
    const ReplayOutcome o = b.replay();
    // Only the foreign-space cases are expected to make replay fail.
    EXPECT_EQ(o.failed, !c.replays) << c.name << ": " << reason_of(o);
  }
}

// Signatures: required by kind, required of pinned authors, always verified when present.
TEST(Judge, Signatures) {
  struct Case {
    std::string name;
    bool sign;               // the agent signs with its key
    bool pin;                // the agent's key is pinned in the rules
    bool pin_other_key;      // a different key is pinned instead
    bool required;           // Candidates need a signature
    bool corrupt;            // the signature's last byte is changed
    std::string expected;
  };
  const Case cases[] = {
      {"unsigned, nothing required", false, false, false, false, false, "Accept"},
      {"unsigned, kind requires a signature", false, false, false, true, false, "SignatureMissing"},
      {"unsigned, author pinned, kind does not require", false, true, false, false, false, "SignatureMissing"},
      {"signed, unpinned author", true, false, false, false, false, "Accept"},
      {"signed by the pinned key", true, true, false, true, false, "Accept"},
      {"signed by a key other than the pinned one", true, false, true, false, false, "SignatureInvalid"},
      {"signature does not verify, nothing required", true, false, false, false, true, "SignatureInvalid"},
  };
  for (const Case& c : cases) {
    LogBuilder b;
    // The key keeps its default value when the agent does not sign.
    Digest32 key{};
    if (c.sign) key = b.sign_as(kAgent, 7);
    // Replaces the agent's set of pinned keys with the key it signs with.
    if (c.pin) b.rules().author_keys[std::string(kAgent)] = {key};
    // Pins a key the agent does not sign with, so its signature fails against the pinned key.
    if (c.pin_other_key) b.rules().author_keys[std::string(kAgent)] = {filled(0x42)};
    if (c.required) b.rules().signature_required_kinds.insert(RecordKind::Candidate);
    Record r = b.make({.payload = candidate_data()});
    if (c.corrupt) {
      // Flipping the last byte of the signature and then resealing keeps the id right, so only the
      // signature is at fault.
      r.author.signature->sig.back() ^= 1;
      reseal(r);
    }
    // The table shows that pinning demands a signature even when the kind does not, and that a
    // signature present is verified even when nothing requires it.
    EXPECT_EQ(outcome(b.append(r).judgement), c.expected) << c.name;
    EXPECT_FALSE(b.replay().failed) << c.name;
  }
}

// The signature is checked before the references: a record that fails both is refused for its
// signature, whichever way it fails it.
TEST(Judge, SignatureComesBeforeTheReferences) {
  for (const bool corrupt : {false, true}) {
    LogBuilder b;
    b.rules().signature_required_kinds.insert(RecordKind::Candidate);
    // Only the corrupt branch signs, so the other branch is unsigned and expects SignatureMissing.
    if (corrupt) b.sign_as(kAgent, 7);
    // The cause names no record, which would fail check 7; the signature check is reached first.
    Record r = b.make({.payload = candidate_data(), .refs = {cause(filled(1))}});
    if (corrupt) {
      r.author.signature->sig.back() ^= 1;
      reseal(r);
    }
    EXPECT_EQ(outcome(b.append(r).judgement), corrupt ? "SignatureInvalid" : "SignatureMissing");
    EXPECT_FALSE(b.replay().failed);
  }
}

// Under thresholds that need Reported evaluations, an Evaluation of a rejected Candidate is
// refused for its evidence (check 9) before the Evaluation's own check could find the
// candidate unresolved.
TEST(Judge, EvidenceThresholdComesBeforeTheKindChecks) {
  for (const bool thresholds : {false, true}) {
    LogBuilder b;
    if (thresholds) b.rules().evidence_thresholds[RecordKind::Evaluation] = EvidenceClass::Reported;
    // The Candidate is rejected because its cause names no record.
    const Digest32 rejected = b.add({.payload = candidate_data(), .refs = {cause(filled(1))}}).id;
    const auto eval = b.add({.payload = evaluation_data(rejected), .refs = {use(rejected)}});
    // Without thresholds the Evaluation reaches its own check, where the candidate named in its
    // payload does not resolve.
    EXPECT_EQ(outcome(eval.judgement), thresholds ? "EvidenceBelowThreshold" : "PayloadRefUnresolved");
    EXPECT_FALSE(b.replay().failed);
  }
}

TEST(Judge, VerdictAsSubjectIsJudgedByTheVerdictCheck) {
  LogBuilder b = small_log();
  const Record& some_verdict = b.records()[1];
  EXPECT_EQ(outcome(judge(some_verdict, b.index(), b.rules(), b.state())), "InvalidPayload");  // already judged
  Record dangling = some_verdict;
  // The Verdict now names a record that does not exist. judge and check_verdict give the same
  // reason, since judge hands Verdicts to check_verdict.
  dangling.refs[0].target = filled(3);
  reseal(dangling);
  EXPECT_EQ(outcome(judge(dangling, b.index(), b.rules(), b.state())), "RefUnresolved");
  EXPECT_EQ(outcome(check_verdict(dangling, b.index(), b.rules())), "RefUnresolved");
}

// A rejected subject leaves the state exactly as it was, whatever its kind, so later records that
// depend on it fail as if it were absent.
TEST(Apply, ARejectedSubjectChangesNothing) {
  LogBuilder b;
  const Digest32 req = b.request();
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 cap = b.accepted({.payload = capability_data()});
  // Each draft is of a different kind and is expected to be rejected by judgement.
  const Draft rejected[] = {
      {.payload = request_data(), .refs = {cause(filled(1))}},
      {.payload = requirement_data("k"), .refs = {cause(req)}, .author = std::string(kAgent)},
      {.payload = capability_data(), .author = std::string(kAgent)},
      {.payload = exact_approval_data(filled(3)), .refs = {use(e)}, .author = std::string(kAgent)},
      {.payload = action_data(req)},
      {.payload = retraction_data(c), .refs = {cause(c)}, .author = std::string(kUser)},
      {.payload = selection_data({c}, std::vector{c}), .refs = {require(c), replace(s)}, .author = std::string(kUser), .role = AuthorRole::Executor},
      {.payload = plan_data(req), .refs = {cause(req), require(cap)}, .author = std::string(kUser)},
  };
  std::vector<Digest32> ids;
  for (const Draft& d : rejected) {
    // Snapshot of the state before this draft, for comparison after it.
    const DerivedState before = b.state();
    const auto added = b.add(d);
    ids.push_back(added.id);
    EXPECT_FALSE(added.accepted()) << model::name(kind_of(d.payload));
    DerivedState after = b.state();
    // applied_up_to is left out of the comparison by copying the earlier value over it; every
    // other part of the state must be unchanged.
    after.applied_up_to = before.applied_up_to;
    EXPECT_TRUE(after == before) << model::name(kind_of(d.payload));
  }
  // A Requirement of the rejected Request, an Action under the rejected Capability's key.
  EXPECT_EQ(outcome(b.add({.payload = requirement_data("k2"), .refs = {cause(ids[0])}}).judgement), "RequirementInvalid");
  // The accepted cap is still the capability found first, so the rejected Capability took nothing
  // from it.
  EXPECT_EQ(b.state().active_capabilities.begin()->second, cap);
  EXPECT_FALSE(b.replay().failed);
}

TEST(DeriveState, AgreesWithTheStateBuiltCommitByCommit) {
  LogBuilder b;
  const Digest32 req = b.request();
  b.accepted({.payload = requirement_data("k1"), .refs = {cause(req)}});
  const auto [c, e, s] = b.chosen_candidate();
  b.continuation(s, c);
  b.add({.payload = candidate_data(), .refs = {cause(filled(1))}});  // rejected: changes nothing
  const Digest32 cap = b.accepted({.payload = capability_data()});
  b.accepted({.payload = action_data(req), .refs = {require(cap)}});
  b.retract(e, kAgent);
  // derive_state rebuilds the state from the records and their Verdicts alone; the test requires
  // it to equal the state the builder kept up to date record by record.
  auto derived = derive_state(b.records());
  ASSERT_TRUE(derived) << derived.error().message;
  EXPECT_EQ(*derived, b.state());
  EXPECT_EQ(derived->applied_up_to, b.records().back().time);
  // The log is built so that the tainted set is not empty, so that part of the state is compared
  // too.
  EXPECT_FALSE(derived->tainted_records.empty());
}

TEST(DeriveState, AppliesARecordedAcceptWhateverItsReason) {
  LogBuilder b;
  b.add({.payload = request_data(filled(2)), .refs = {cause(filled(2))}});  // rejected by judgement
  std::vector<Record> records = b.records();
  // The Request was rejected by judgement, but derive_state follows the recorded result, so an
  // Accept, even one carrying a reason, makes the Request active.
  records[1] = verdict_with(records[0], {model::VerdictResult::Accept, ReasonCode::RefUnresolved});
  auto derived = derive_state(records);
  ASSERT_TRUE(derived);
  EXPECT_TRUE(derived->active_requests.contains(records[0].id));
  // A Reject, with or without a reason, leaves the subject out.
  records[1] = verdict_with(records[0], {model::VerdictResult::Reject, std::nullopt});
  derived = derive_state(records);
  ASSERT_TRUE(derived);
  EXPECT_TRUE(derived->accepted_records.empty());
}

TEST(DeriveState, FailsOnAVerdictOrSubjectPayloadThatDoesNotRead) {
  LogBuilder b;
  const Digest32 req = b.request();
  b.accepted({.payload = requirement_data("k1"), .refs = {cause(req)}});
  std::vector<Record> records = b.records();
  // Drops the last byte of the Verdict's data without resealing.
  records[1].data.pop_back();  // the request's Verdict
  EXPECT_FALSE(derive_state(records).has_value());
  records = b.records();
  // Drops the last byte of a subject's payload without resealing; this too must make derivation
  // fail.
  records[2].data.pop_back();  // the requirement's own payload, which its effect reads
  EXPECT_FALSE(derive_state(records).has_value());
  // An empty log derives a state with nothing applied.
  EXPECT_TRUE(derive_state({}).has_value());
  EXPECT_EQ(derive_state({})->applied_up_to, 0u);
}

TEST(RecordIndex, ResolvesBackwardsAndMarksJudgedSubjects) {
  LogBuilder b = small_log();
  const std::vector<Record>& rs = b.records();
  RecordIndex index;
  // Syncs only the Request, its Verdict and the Candidate.
  index.sync(std::span(rs).first(3));
  EXPECT_EQ(index.size(), 3u);
  // find returns the address of the record in the synced span, so the index points into the
  // caller's records rather than copies.
  EXPECT_EQ(index.find(rs[2].id), &rs[2]);
  EXPECT_EQ(index.find(rs[3].id), nullptr);
  // The Request counts as judged because its Verdict was synced; the Candidate's Verdict was not
  // synced yet.
  EXPECT_TRUE(index.judged(rs[0].id));
  EXPECT_FALSE(index.judged(rs[2].id));
  // A second sync with the whole log extends the index, and the Candidate becomes judged.
  index.sync(rs);
  EXPECT_TRUE(index.judged(rs[2].id));
  EXPECT_EQ(index.position(rs.back().id), rs.size() - 1);
  // Payloads read by schema, once: the same object every time.
  const model::Payload* p = index.payload(rs[2].id);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::holds_alternative<model::CandidateData>(*p));
  // Looking up by position 2 returns the same cached payload object as looking up by id.
  EXPECT_EQ(index.payload(size_t{2}), p);
  EXPECT_EQ(index.payload(filled(1)), nullptr);
}

}  // namespace
}  // namespace quillmar::verify

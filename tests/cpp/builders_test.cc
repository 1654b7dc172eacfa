/*
 * Tests the record builders, which turn command-style arguments into RecordDraft values. They run
 * against a writer kept open in an in-memory temporary directory. Each builder is tested for the
 * order in which it checks arguments (the first failing check decides the message), for the exact
 * canonical payload text, and for the refs it attaches. Helpers commit drafts through the writer
 * and check the verifier's verdict, so earlier commits set up the accepted, rejected or retracted
 * records that later builds look up through view(). The last test builds a whole run and replays
 * it.
 */
#include "core/builders/builders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/verify/replay.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/test_support.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::builders {
namespace {

using log::RecordDraft;
using model::AuthorRole;
using model::RecordKind;
using model::Ref;
using model::RefType;
using model::VerdictResult;
using source::ArtifactFields;
using source::ArtifactInput;
using testing::TempDir;

// Ids and hashes of the right form that no log holds.
const std::string kUnknownId(64, 'e');
// Both are 40 lowercase hex characters, a length the default sha1 algo accepts. They differ so
// that upgrade tests can tell two trees apart.
const std::string kTree40 = "0123456789abcdef0123456789abcdef01234567";
const std::string kOtherTree40 = "89abcdef0123456789abcdef0123456789abcdef";
// Serves as a 64-character hash argument; the evaluation payload writes the 32 bytes it parses to.
const std::string kHex64 = "aa11bb22cc33dd44ee55ff6600778899aa11bb22cc33dd44ee55ff6600778899";

// Every schema mapped to its kind, and one actor for each role.
verify::VerifierRules builder_rules() {
  verify::VerifierRules r;
  r.space = model::default_space_id();
  // Maps each known schema id to its kind so the verifier admits records of every schema the
  // builders emit.
  for (const model::SchemaInfo& s : model::known_schemas()) r.kind_schema_map.emplace(s.id, s.kind);
  // alice is the only User, exec the only Executor and ver the only Verifier. Tests reach the role
  // rules through these, such as a Request needing a User.
  r.author_roles = {{"alice", AuthorRole::User},       {"agent", AuthorRole::Provider},
                    {"judge", AuthorRole::Provider},   {"sys", AuthorRole::System},
                    {"exec", AuthorRole::Executor},    {"ver", AuthorRole::Verifier},
                    {"quo\"te", AuthorRole::Provider}};
  r.max_context_records = 200;
  return r;
}

// Gives the 64-character lowercase form that record id arguments accept.
std::string hex(const Digest32& d) { return crypto::to_lower_hex(d); }

// A digest as the JSON array of its 32 integers, written out here independently of the
// canonical writer.
std::string ints(const Digest32& d) {
  std::string out = "[";
  // A comma goes before every element but the first, so 32 zero bytes give "[0,0,...,0]" with 32
  // entries.
  for (size_t i = 0; i < d.size(); ++i) out += (i ? "," : "") + std::to_string(d[i]);
  return out + "]";
}

// Record ids as the text arguments take, kept alive for the views the argument structs hold.
struct IdTexts {
  // The views point into texts, so texts must not change after assign, and an IdTexts must outlive
  // every argument struct holding its views. Order and repeats are kept: {b, a, b} gives three
  // ids.
  IdTexts(std::initializer_list<Digest32> ids) {
    for (const Digest32& id : ids) texts.push_back(hex(id));
    views.assign(texts.begin(), texts.end());
  }
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
};

// Shows the payload bytes as text so they can be compared with hand-written canonical JSON.
std::string data_text(const RecordDraft& d) { return std::string(d.data.begin(), d.data.end()); }

// The draft's error message, or a note that there was none.
std::string message_of(const Result<RecordDraft>& r) { return r ? "<no error>" : r.error().message; }

// A log of the builders' own records, kept open for the test.
class Builders : public ::testing::Test {
 protected:
  // Members initialise in declaration order: tmp_ first, then rules_, then w_. So the directory
  // and the rules both exist before the writer opens in them.
  Builders() : rules_(builder_rules()), w_(testing::open_writer(tmp_.path(), rules_)) {}

  // A new view is built on each call from the rules, the writer and the current state, so each
  // build sees every record committed before it.
  LogView view() const { return {rules_, *w_.writer, w_.state.get()}; }

  // Commits a built draft and returns the subject id; the verdict must be the one expected.
  Digest32 commit(const Result<RecordDraft>& draft, VerdictResult expected = VerdictResult::Accept) {
    EXPECT_TRUE(draft) << message_of(draft);
    // A failed draft or commit marks the test failed and returns a value-initialised id, so the
    // caller can carry on.
    if (!draft) return {};
    auto outcome = w_.writer->commit(*draft, rules_, w_.state);
    EXPECT_TRUE(outcome) << outcome.error().message;
    if (!outcome) return {};
    // On an unexpected verdict the message names the verifier's reason, if it gave one.
    EXPECT_EQ(outcome->result, expected) << (outcome->reason ? json::name(*outcome->reason) : "accepted");
    return outcome->id;
  }

  Digest32 request(std::string_view author = "alice") {
    // Only alice holds the User role, so any other author is expected to be rejected. The record
    // is still committed and its id returned.
    return commit(build_request(view(), {author, "build it"}),
                  author == "alice" ? VerdictResult::Accept : VerdictResult::Reject);
  }
  Digest32 requirement(const Digest32& request, std::string_view key) {
    const std::string id = hex(request);
    // Callers pass a different key for each requirement of one request, since the verifier rejects
    // a repeated key.
    return commit(build_requirement(view(), {.author = "alice", .request = id, .key = key, .description = "d"}));
  }
  Digest32 candidate(std::string_view tree = kTree40, VerdictResult expected = VerdictResult::Accept) {
    return commit(build_candidate(view(), {.author = "agent", .git_tree = tree}), expected);
  }
  Digest32 evaluation(const Digest32& candidate) {
    const std::string id = hex(candidate);
    // Builds a v1 evaluation: judge, criterion "tests", outcome passed, no evaluator or basis.
    return commit(build_evaluation(view(), {.author = "judge", .candidate = id, .criterion = "tests", .passed = true}));
  }

  TempDir tmp_{TempDir::Where::Memory};
  verify::VerifierRules rules_;
  testing::OpenWriter w_;
};

// Checks what every draft shares: the author's bound role, space and thread from the rules, the
// kind and schema named, and payload bytes that read back as canonical under that schema.
void expect_draft(const RecordDraft& d, std::string_view author, AuthorRole role, RecordKind kind,
                  std::string_view schema) {
  EXPECT_EQ(d.author.id, author);
  EXPECT_EQ(d.author.type, role);
  // No draft carries a signature, including the attested evaluation drafts checked below.
  EXPECT_FALSE(d.author.signature);
  // Space and thread both equal the default space id set in the rules.
  EXPECT_EQ(d.space, model::default_space_id());
  EXPECT_EQ(d.thread, model::default_space_id());
  EXPECT_EQ(d.kind, kind);
  // The schema field is the SHA-256 of the schema name string.
  EXPECT_EQ(d.schema, crypto::sha256(schema));
  auto checked = model::check_payload(d.schema, d.data);
  EXPECT_TRUE(checked) << checked.error().message << " in " << data_text(d);
}

// ---- common to every builder ------------------------------------------------------------------

TEST_F(Builders, AnUnregisteredAuthorIsTheFirstCheckOfEveryBuilder) {
  // Every other argument is broken too: the author is looked at first.
  const std::string bad = "nothex";
  // An unregistered author gives ErrorCode::Refused. The malformed ids in the next tests give
  // ErrorCode::Malformed instead.
  const std::string expected = "author \"bob\" is not registered in the rules' author_roles";
  const std::vector<std::pair<std::string, std::function<Result<RecordDraft>()>>> cases = {
      {"request", [&] { return build_request(view(), {"bob", ""}); }},
      {"requirement",
       [&] { return build_requirement(view(), {.author = "bob", .request = bad, .provenance = "x"}); }},
      {"candidate", [&] {
         return build_candidate(view(), {.author = "bob", .git_tree = "", .algo = "md5",
                                         .artifacts = std::vector<ArtifactInput>{"broken"}});
       }},
      {"evaluate", [&] { return build_evaluation(view(), {.author = "bob", .candidate = bad, .attested = true}); }},
      {"select", [&] { return build_selection(view(), {.author = "bob", .objective = ""}); }},
      {"retract", [&] { return build_retraction(view(), {"bob", bad, ""}); }},
  };
  for (const auto& [what, build] : cases) {
    auto d = build();
    ASSERT_FALSE(d) << what;
    EXPECT_EQ(d.error().message, expected) << what;
    EXPECT_EQ(d.error().code, ErrorCode::Refused) << what;
  }
}

TEST_F(Builders, AuthorsInMessagesAreQuotedWithEscapes) {
  auto d = build_request(view(), {"b\"o\\b\n", "x"});
  ASSERT_FALSE(d);
  // The quote, backslash and newline in the author are escaped as in a JSON string.
  EXPECT_EQ(d.error().message, R"(author "b\"o\\b\n" is not registered in the rules' author_roles)");
}

TEST_F(Builders, RecordIdArgumentsMustBe64LowercaseHexCharacters) {
  const std::string upper(64, 'E');
  // The refused forms are upper case, one character short, one long, a non-hex last character,
  // empty, and a leading space.
  const std::vector<std::string> bad_ids = {upper, std::string(63, 'e'), std::string(65, 'e'),
                                            std::string(63, 'e') + "g", "", " " + std::string(63, 'e')};
  for (const std::string& bad : bad_ids) {
    const std::string expected = "invalid record id \"" + bad + "\"";
    const std::vector<std::string_view> one{bad};
    // Each id-taking argument is tried in turn. kUnknownId fills the other id fields, and flags
    // such as none are set, so the bad id is the first check to fail in each build.
    const std::vector<std::pair<std::string, Result<RecordDraft>>> cases = {
        {"retract target", build_retraction(view(), {"agent", bad, "wrong"})},
        {"requirement request", build_requirement(view(), {.author = "alice", .request = bad, .key = "k", .description = "d"})},
        {"candidate continues",
         build_candidate(view(), {.author = "agent", .git_tree = kTree40, .continues = bad, .parent = kUnknownId})},
        {"candidate parent",
         build_candidate(view(), {.author = "agent", .git_tree = kTree40, .continues = kUnknownId, .parent = bad})},
        {"candidate derives_from", build_candidate(view(), {.author = "agent", .git_tree = kTree40, .derives_from = one})},
        {"candidate upgrades", build_candidate(view(), {.author = "agent", .git_tree = kTree40, .upgrades = bad})},
        {"evaluate candidate", build_evaluation(view(), {.author = "judge", .candidate = bad, .criterion = "c", .passed = true})},
        {"evaluate uses",
         build_evaluation(view(), {.author = "judge", .candidate = kUnknownId, .criterion = "c", .passed = true, .uses = one})},
        {"evaluate requirements",
         build_evaluation(view(), {.author = "judge", .candidate = kUnknownId, .criterion = "c", .passed = true,
                                   .evaluator = "ci", .basis = "declared", .requirements = one})},
        {"select consider", build_selection(view(), {.author = "agent", .objective = "o", .consider = one, .none = true})},
        {"select choose",
         build_selection(view(), {.author = "agent", .objective = "o", .consider = {kUnknownId}, .choose = one,
                                  .uses_eval = std::vector<std::string_view>{kUnknownId}})},
        {"select uses_eval",
         build_selection(view(), {.author = "agent", .objective = "o", .consider = {kUnknownId},
                                  .choose = std::vector<std::string_view>{kUnknownId}, .uses_eval = one})},
        {"select replaces",
         build_selection(view(), {.author = "agent", .objective = "o", .consider = {kUnknownId}, .none = true, .replaces = bad})},
    };
    for (const auto& [what, d] : cases) {
      ASSERT_FALSE(d) << what << " with " << bad;
      EXPECT_EQ(d.error().message, expected) << what;
      EXPECT_EQ(d.error().code, ErrorCode::Malformed) << what;
    }
  }
}

// ---- request and retract ----------------------------------------------------------------------

TEST_F(Builders, RequestPayloadScopesTheRequestToTheSpace) {
  auto d = build_request(view(), {"alice", "ship \"v2\""});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "alice", AuthorRole::User, RecordKind::Request, "quillmar.request.v1");
  // Keys come out sorted and the objective's quotes are escaped. parent_request_id is null and
  // scope is the space id as 32 integers.
  EXPECT_EQ(data_text(*d), R"({"attachments":[],"objective":"ship \"v2\"","parent_request_id":null,"scope":)" +
                               ints(model::default_space_id()) + "}");
  EXPECT_TRUE(d->refs.empty());
}

TEST_F(Builders, TheSameRequestTwiceMakesTwoRecords) {
  const Digest32 first = request();
  const Digest32 second = request();
  EXPECT_NE(first, second);
  // Each commit appends the record and a Verdict for it, so two identical requests give four
  // records and two distinct ids.
  EXPECT_EQ(w_.writer->size(), 4u);
}

TEST_F(Builders, RetractionNamesItsTargetInPayloadAndCause) {
  const Digest32 target = candidate();
  auto d = build_retraction(view(), {"agent", hex(target), "tree was wrong"});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Retraction, "quillmar.retraction.v1");
  EXPECT_EQ(data_text(*d), R"({"reason":"tree was wrong","target_id":)" + ints(target) + "}");
  // The target is named twice: as target_id in the payload and as a Cause ref.
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Cause, target}}));
  commit(d);
  // After the commit, the writer's state lists the target among retracted records.
  EXPECT_TRUE(w_.state->retracted_records.contains(target));
}

TEST_F(Builders, ARetractionTheVerifierRefusesIsStillBuilt) {
  // An Executor may never retract; that is the verifier's decision, recorded as a rejection.
  const Digest32 target = candidate();
  commit(build_retraction(view(), {"exec", hex(target), "no"}), VerdictResult::Reject);
}

// ---- requirement --------------------------------------------------------------------------------

TEST_F(Builders, RequirementNeedsAnAcceptedRequestOfThisLog) {
  const Digest32 accepted = request();
  const Digest32 rejected = request("agent");  // only a User may author a Request
  const Digest32 other_kind = candidate();
  // Record 0 is the accepted request and record 1 its verdict, because each commit writes the
  // record and then the verdict.
  const Digest32 verdict = w_.writer->records()[1].id;
  ASSERT_EQ(w_.writer->records()[1].kind, RecordKind::Verdict);
  // A rejected Request, a Candidate, a Verdict and an unknown id all fail one lookup, which needs
  // an accepted Request in this log.
  for (const std::string& id : {hex(rejected), hex(other_kind), hex(verdict), kUnknownId}) {
    auto d = build_requirement(view(), {.author = "alice", .request = id, .key = "k", .description = "d"});
    ASSERT_FALSE(d) << id;
    EXPECT_EQ(d.error().message, "request \"" + id + "\" is not an accepted Request in this log");
  }
  EXPECT_TRUE(build_requirement(view(), {.author = "alice", .request = hex(accepted), .key = "k", .description = "d"}));
}

TEST_F(Builders, RequirementChecksComeInOrder) {
  const std::string req = hex(request());
  struct Case {
    RequirementArgs args;
    std::string message;
  };
  // Each case passes the earlier checks and breaks the next, so each message shows which check ran
  // first.
  const Case cases[] = {
      // The request is checked before the key, the key before the role, the role before provenance.
      {{.author = "alice", .request = kUnknownId, .key = "", .description = ""},
       "request \"" + kUnknownId + "\" is not an accepted Request in this log"},
      {{.author = "alice", .request = req, .key = "", .description = "d"}, "key and description must be non-empty"},
      {{.author = "alice", .request = req, .key = "k", .description = ""}, "key and description must be non-empty"},
      {{.author = "exec", .request = req, .key = "", .description = "d", .provenance = "bogus"},
       "key and description must be non-empty"},
      {{.author = "exec", .request = req, .key = "k", .description = "d", .provenance = "bogus"},
       "author \"exec\" has role Executor, which cannot author a Requirement"},
      {{.author = "ver", .request = req, .key = "k", .description = "d"},
       "author \"ver\" has role Verifier, which cannot author a Requirement"},
  };
  for (const Case& c : cases) {
    auto d = build_requirement(view(), c.args);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST_F(Builders, ProvenanceIsBoundToTheAuthorsRole) {
  const std::string req = hex(request());
  struct Case {
    std::string_view author;
    std::optional<std::string_view> provenance;
    std::string expected;  // the provenance recorded, or the message
  };
  // A User defaults to user_authored and other roles to derived. "user-authored" is read as
  // user_authored, and the refusal message names the normalised spelling. Any other text,
  // including a change of case, a space, or the empty string, is invalid. A valid value that does
  // not match the role is refused.
  const Case cases[] = {
      {"alice", std::nullopt, "user_authored"},
      {"alice", "user_authored", "user_authored"},
      {"alice", "user-authored", "user_authored"},
      {"agent", std::nullopt, "derived"},
      {"sys", std::nullopt, "derived"},
      {"sys", "derived", "derived"},
      {"alice", "derived",
       R"(provenance "derived" cannot be authored by "alice" (role User): provenance is bound to the author's role)"},
      {"agent", "user_authored",
       R"(provenance "user_authored" cannot be authored by "agent" (role Provider): provenance is bound to the author's role)"},
      {"sys", "user-authored",
       R"(provenance "user_authored" cannot be authored by "sys" (role System): provenance is bound to the author's role)"},
      {"alice", "Derived", R"(invalid provenance "Derived" (expected user_authored or derived))"},
      {"agent", "user authored", R"(invalid provenance "user authored" (expected user_authored or derived))"},
      {"alice", "", R"(invalid provenance "" (expected user_authored or derived))"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string key = "k" + std::to_string(n++);  // the verifier refuses a key twice
    auto d = build_requirement(view(), {.author = c.author, .request = req, .key = key, .description = "d",
                                        .provenance = c.provenance});
    // Expected strings longer than 16 characters are messages. Recorded provenance names are
    // shorter: "user_authored" has 13 characters.
    if (c.expected.size() > 16) {
      ASSERT_FALSE(d) << c.author;
      EXPECT_EQ(d.error().message, c.expected);
      continue;
    }
    ASSERT_TRUE(d) << message_of(d);
    // The payload is parsed back so the provenance is compared as it was recorded.
    auto data = model::read_payload_as<model::RequirementData>(data_text(*d));
    ASSERT_TRUE(data);
    EXPECT_EQ(model::name(data->provenance), c.expected) << c.author;
    // The verifier agrees: each recorded provenance is admitted for its author.
    commit(d);
  }
}

TEST_F(Builders, RequirementPayloadAndCause) {
  const Digest32 req = request();
  const std::string id = hex(req);
  auto d = build_requirement(view(), {.author = "agent", .request = id, .key = "latency", .description = "p99 < 5ms",
                                      .required = false, .expected_evidence = "a benchmark"});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Requirement, "quillmar.requirement.v1");
  // expected_evidence is written when given and null otherwise, and required defaults to true.
  EXPECT_EQ(data_text(*d),
            R"({"description":"p99 < 5ms","expected_evidence":"a benchmark","key":"latency","provenance":"derived","required":false})");
  // A requirement's only ref is a Cause pointing to its request.
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Cause, req}}));
  auto no_evidence = build_requirement(view(), {.author = "alice", .request = id, .key = "k", .description = "d"});
  ASSERT_TRUE(no_evidence);
  EXPECT_EQ(data_text(*no_evidence),
            R"({"description":"d","expected_evidence":null,"key":"k","provenance":"user_authored","required":true})");
}

// ---- candidate ----------------------------------------------------------------------------------

TEST_F(Builders, CandidateChecksComeInOrder) {
  const std::vector<std::string_view> none{};
  const std::vector<std::string_view> one{kUnknownId};
  const std::vector<ArtifactInput> broken{std::string_view("nocolon")};
  struct Case {
    const char* what;
    CandidateArgs args;
    std::string message;
  };
  // The cases show this order: artifacts, then algo (lowercase sha1 or sha256), then exclusivity
  // of continues, derives_from and upgrades. Exclusivity is checked before their ids are parsed,
  // as "x" and "y" show, and an empty derives_from still counts as given. The continues and parent
  // pairing and the id parsing come next, with parent parsed first. The manifest path is checked
  // only after all of these.
  const Case cases[] = {
      {"artifacts before algo", {.author = "agent", .git_tree = kTree40, .algo = "SHA1", .artifacts = broken},
       "invalid artifact nocolon (expected scheme:digest[:name])"},
      {"algo in upper case", {.author = "agent", .git_tree = kTree40, .algo = "SHA1"}, R"(invalid algo "SHA1")"},
      {"algo unknown", {.author = "agent", .git_tree = kTree40, .algo = "md5"}, R"(invalid algo "md5")"},
      {"algo before the basis", {.author = "agent", .git_tree = kTree40, .algo = "", .continues = kUnknownId, .upgrades = kUnknownId},
       R"(invalid algo "")"},
      {"continues and derives_from", {.author = "agent", .git_tree = kTree40, .continues = kUnknownId, .parent = kUnknownId, .derives_from = one},
       "continues, derives_from, and upgrades are mutually exclusive"},
      {"an empty derives_from is given", {.author = "agent", .git_tree = kTree40, .continues = kUnknownId, .derives_from = none},
       "continues, derives_from, and upgrades are mutually exclusive"},
      {"continues and upgrades", {.author = "agent", .git_tree = kTree40, .continues = "x", .upgrades = "y"},
       "continues, derives_from, and upgrades are mutually exclusive"},
      {"derives_from and upgrades", {.author = "agent", .git_tree = kTree40, .derives_from = one, .upgrades = kUnknownId},
       "continues, derives_from, and upgrades are mutually exclusive"},
      {"continues without parent", {.author = "agent", .git_tree = kTree40, .continues = kUnknownId},
       "continues requires parent (the continued candidate id)"},
      {"parent without continues", {.author = "agent", .git_tree = kTree40, .parent = kUnknownId},
       "parent is only valid with continues"},
      {"parent with derives_from", {.author = "agent", .git_tree = kTree40, .parent = kUnknownId, .derives_from = one},
       "parent is only valid with continues"},
      {"parent parsed before continues", {.author = "agent", .git_tree = kTree40, .continues = "bad-c", .parent = "bad-p"},
       R"(invalid record id "bad-p")"},
      {"empty derives_from", {.author = "agent", .git_tree = kTree40, .derives_from = none},
       "derives_from requires at least one id"},
      {"basis before manifest", {.author = "agent", .git_tree = kTree40, .parent = kUnknownId, .manifest = "/nonexistent/dir"},
       "parent is only valid with continues"},
  };
  for (const Case& c : cases) {
    auto d = build_candidate(view(), c.args);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().message, c.message) << c.what;
  }
}

TEST_F(Builders, ArtifactEntriesAreCheckedAsTheyCome) {
  const std::string digest(64, 'a');
  const std::string upper_scheme = "Sha256-bytes:" + digest;
  struct Case {
    std::vector<ArtifactInput> entries;
    std::string message;
  };
  // Each entry form has its own message: fields missing scheme or digest, an unsupported entry,
  // and a string failing validity.
  const Case cases[] = {
      {{ArtifactFields{std::nullopt, "ab", std::nullopt}}, "artifact dict requires scheme"},
      {{ArtifactFields{"sha256-bytes", std::nullopt, std::nullopt}}, "artifact dict requires digest"},
      {{source::UnsupportedArtifactEntry{}}, "artifacts entries must be 'scheme:digest[:name]' strings or dicts"},
      {{std::string_view(upper_scheme)},
       "invalid artifact Sha256-bytes:" + digest +
           ": scheme must match [a-z0-9][a-z0-9.-]* and the digest must be lowercase hex of the scheme's length"},
  };
  for (const Case& c : cases) {
    auto d = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .artifacts = c.entries});
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST_F(Builders, RootCandidateWithoutArtifactsLeavesTheMemberOut) {
  auto d = build_candidate(view(), {.author = "agent", .git_tree = kTree40});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Candidate, "quillmar.candidate.v1");
  // With no artifacts argument the member is left out entirely; an empty list writes
  // "artifacts":[]. Binding is reported, algo defaults to sha1, the null members are written out,
  // and basis is root with no refs.
  EXPECT_EQ(data_text(*d), R"({"basis":"root","note":null,"parent":null,"source":{"binding":"reported","git":{"algo":"sha1","commit":null,"tree":")" +
                               kTree40 + R"("},"manifest_hash":null}})");
  EXPECT_TRUE(d->refs.empty());
}

TEST_F(Builders, CandidateArtifactsAreSortedAndRepeatsDropped) {
  const std::string digest(64, 'b');
  const std::string named = "sha256-bytes:" + digest + ":a:b";
  const std::string plain = "sha256-bytes:" + digest;
  const std::string tree_ref = "git-tree-sha1:" + kTree40;
  // The four entries reduce to three because the plain string and the fields entry are the same
  // reference. git-tree-sha1 sorts before sha256-bytes, and the absent name comes before "a:b".
  const std::vector<ArtifactInput> entries = {std::string_view(named), std::string_view(plain),
                                              ArtifactFields{"sha256-bytes", digest, std::nullopt},
                                              std::string_view(tree_ref)};
  // git_commit is written as given; here it is another 40-character hex string.
  auto d = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .git_commit = kOtherTree40,
                                    .note = "n", .artifacts = entries});
  ASSERT_TRUE(d) << message_of(d);
  EXPECT_EQ(data_text(*d),
            R"({"artifacts":[{"digest":")" + kTree40 + R"(","name":null,"scheme":"git-tree-sha1"},{"digest":")" + digest +
                R"(","name":null,"scheme":"sha256-bytes"},{"digest":")" + digest +
                R"(","name":"a:b","scheme":"sha256-bytes"}],"basis":"root","note":"n","parent":null,"source":{"binding":"reported","git":{"algo":"sha1","commit":")" +
                kOtherTree40 + R"(","tree":")" + kTree40 + R"("},"manifest_hash":null}})");
  auto empty = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .artifacts = std::vector<ArtifactInput>{}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(data_text(*empty).starts_with(R"({"artifacts":[],"basis":"root")")) << data_text(*empty);
}

TEST_F(Builders, ContinuationAndDerivationBases) {
  const Digest32 a = testing::filled(0xa1), b = testing::filled(0xb2), c = testing::filled(0x03);
  // Derivation refs keep the order and repeats given: b, a, b.
  const IdTexts derived{b, a, b};
  // Neither id exists in the log. A continuation records parent in the payload and gets a Cause
  // ref to the continued id only, not to parent.
  auto cont = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .algo = "sha256",
                                       .continues = hex(a), .parent = hex(c)});
  ASSERT_TRUE(cont) << message_of(cont);
  auto data = model::read_payload_as<model::CandidateData>(data_text(*cont));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->basis, model::CandidateBasis::Continuation);
  EXPECT_EQ(data->parent, c);
  EXPECT_EQ(data->source.git.algo, model::GitAlgo::Sha256);
  EXPECT_EQ(cont->refs, (std::vector<Ref>{{RefType::Cause, a}}));

  // One Cause per id in the order given; the commit sorts them and drops the repeat.
  auto der = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .derives_from = derived.views});
  ASSERT_TRUE(der) << message_of(der);
  data = model::read_payload_as<model::CandidateData>(data_text(*der));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->basis, model::CandidateBasis::Derivation);
  EXPECT_EQ(data->parent, std::nullopt);
  EXPECT_EQ(der->refs, (std::vector<Ref>{{RefType::Cause, b}, {RefType::Cause, a}, {RefType::Cause, b}}));
}

TEST_F(Builders, UpgradeTargetsMustBeLiveCandidatesWithTheSameTree) {
  const Digest32 live = candidate();
  const Digest32 retracted = candidate(kOtherTree40);
  commit(build_retraction(view(), {"agent", hex(retracted), "wrong"}));
  // The three-character tree is committed and rejected, which gives the id of a Candidate that is
  // not accepted.
  const Digest32 rejected = candidate("abc", VerdictResult::Reject);  // a tree of no algo's length
  const Digest32 not_candidate = request();
  struct Case {
    std::string upgrades;
    std::string_view tree;
    std::string message;
  };
  // The lookups run in this order: a Candidate in this log, accepted, not retracted, and finally
  // the same git_tree.
  const std::vector<Case> cases = {
      {kUnknownId, kTree40, "upgrades target \"" + kUnknownId + "\" is not a Candidate in this log"},
      {hex(not_candidate), kTree40, "upgrades target \"" + hex(not_candidate) + "\" is not a Candidate in this log"},
      {hex(rejected), "abc", "upgrades target \"" + hex(rejected) + "\" is not an accepted Candidate"},
      {hex(retracted), kOtherTree40,
       "upgrades target \"" + hex(retracted) + "\" is retracted; upgrade a live candidate"},
      {hex(live), kOtherTree40,
       "refusing upgrade: git_tree \"" + kOtherTree40 + "\" differs from the target's tree \"" + kTree40 + "\""},
      // Compared byte for byte: the same tree in upper case is another tree.
      {hex(live), "0123456789ABCDEF0123456789abcdef01234567",
       "refusing upgrade: git_tree \"0123456789ABCDEF0123456789abcdef01234567\" differs from the target's tree \"" +
           kTree40 + "\""},
  };
  for (const Case& c : cases) {
    auto d = build_candidate(view(), {.author = "agent", .git_tree = c.tree, .upgrades = c.upgrades});
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().message, c.message);
  }
  // A matching upgrade gets basis Derivation and one Cause ref to its target, and the verifier
  // accepts it.
  auto up = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .upgrades = hex(live)});
  ASSERT_TRUE(up) << message_of(up);
  auto data = model::read_payload_as<model::CandidateData>(data_text(*up));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->basis, model::CandidateBasis::Derivation);
  EXPECT_EQ(up->refs, (std::vector<Ref>{{RefType::Cause, live}}));
  commit(up);
}

TEST_F(Builders, ManifestBindsTheCandidateToTheDirectoryContent) {
  TempDir tree;
  // An empty directory: the manifest object {}.
  auto empty = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .manifest = tree.path().string()});
  ASSERT_TRUE(empty) << message_of(empty);
  auto data = model::read_payload_as<model::CandidateData>(data_text(*empty));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->source.binding, model::BindingMode::Manifest);
  EXPECT_EQ(data->source.manifest_hash,
            testing::digest_from_hex("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));

  std::ofstream(tree / "a.txt") << "hello";
  std::filesystem::create_directories(tree / ".git");
  // The .git directory and its contents are left out, so the manifest holds only a.txt with its
  // mode and content hash.
  std::ofstream(tree / ".git" / "HEAD") << "ignored";
  auto bound = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .manifest = tree.path().string()});
  ASSERT_TRUE(bound) << message_of(bound);
  data = model::read_payload_as<model::CandidateData>(data_text(*bound));
  ASSERT_TRUE(data);
  // The manifest object written out by hand, hashed with SHA-256.
  const std::string manifest = R"({"a.txt":{"mode":"100644","sha256":")" + hex(crypto::sha256("hello")) + R"("}})";
  EXPECT_EQ(data->source.manifest_hash, crypto::sha256(manifest));
  commit(bound);
}

TEST_F(Builders, AManifestThatCannotBeWalkedIsRefusedNamingThePath) {
  const std::string missing = (tmp_.path() / "no-such-tree").string();
  auto d = build_candidate(view(), {.author = "agent", .git_tree = kTree40, .manifest = missing});
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message.starts_with("cannot walk tree " + missing + ": ")) << d.error().message;
  // The message goes on past the path with a non-empty cause.
  EXPECT_GT(d.error().message.size(), ("cannot walk tree " + missing + ": ").size());
}

// ---- evaluate -----------------------------------------------------------------------------------

TEST_F(Builders, EvaluationChecksComeInOrder) {
  const std::string cand = kUnknownId;
  const std::vector<std::string_view> none{};
  const std::vector<std::string_view> unknown{kUnknownId};
  const std::vector<ArtifactInput> broken{std::string_view("nocolon")};
  struct Case {
    const char* what;
    EvaluateArgs args;
    std::string message;
  };
  const std::string upper_hash(64, 'A');
  // Passing none of the seven outcomes, or two of them, gives this message.
  const std::string exactly_one =
      "exactly one of passed, failed, score, blocked, insufficient, stale, or not_run is required";
  // The message lists the extended-only arguments that were given, in a fixed order. Empty lists
  // count as given.
  auto extended = [](std::string names) {
    return "the extended evaluation (" + names + ") requires both evaluator and basis ('recomputed' or 'declared')";
  };
  // The cases show this order: the candidate id is parsed, then the attested signer is checked,
  // then a score needs scale, then exactly one outcome is required. Requirement and uses ids are
  // checked next, before the evaluator and basis values. Then come the attested shape, a non-empty
  // evaluator, the basis spelling, procedure_hash, input_hash and finally artifacts. blocked,
  // stale and not_run need both evaluator and basis.
  const Case cases[] = {
      {"candidate id first", {.author = "judge", .candidate = "nope", .attested = true}, R"(invalid record id "nope")"},
      {"attested without a signer", {.author = "judge", .candidate = cand, .score = 5, .attested = true},
       R"(attested=True requires a signer for "judge": pass signers={...} to Writer)"},
      {"score without scale", {.author = "judge", .candidate = cand, .passed = true, .score = 5},
       "score requires scale (the denominator)"},
      {"score and passed", {.author = "judge", .candidate = cand, .passed = true, .score = 5, .scale = 10}, exactly_one},
      {"no outcome", {.author = "judge", .candidate = cand}, exactly_one},
      {"passed and failed", {.author = "judge", .candidate = cand, .passed = true, .failed = true}, exactly_one},
      {"two fail-closed outcomes", {.author = "judge", .candidate = cand, .blocked = true, .stale = true}, exactly_one},
      {"blocked alone", {.author = "judge", .candidate = cand, .blocked = true}, extended("blocked")},
      {"empty requirements", {.author = "judge", .candidate = cand, .passed = true, .requirements = none},
       extended("requirements")},
      {"empty artifacts", {.author = "judge", .candidate = cand, .passed = true, .artifacts = std::vector<ArtifactInput>{}},
       extended("artifacts")},
      {"evaluator without basis", {.author = "judge", .candidate = cand, .passed = true, .evaluator = "ci"},
       extended("evaluator")},
      {"basis without evaluator", {.author = "judge", .candidate = cand, .passed = true, .basis = "declared"},
       extended("basis")},
      {"names in their order",
       {.author = "judge", .candidate = cand, .not_run = true, .evaluator_version = "1", .procedure_hash = "x",
        .input_hash = "y", .artifacts = broken},
       extended("evaluator_version, procedure_hash, input_hash, artifacts, not_run")},
      {"requirements before the extended checks",
       {.author = "judge", .candidate = cand, .passed = true, .evaluator = "", .basis = "bogus", .requirements = unknown},
       "requirement " + kUnknownId + " is not an accepted Requirement in this log"},
      {"uses before the extended checks",
       {.author = "judge", .candidate = cand, .passed = true, .uses = std::vector<std::string_view>{"u"}, .evaluator = "",
        .basis = "declared"},
       R"(invalid record id "u")"},
      {"attested needs the extended shape", {.author = "judge", .candidate = cand, .passed = true, .attested = true, .author_has_signer = true},
       "attested=True requires the extended shape: give evaluator and basis"},
      {"empty evaluator", {.author = "judge", .candidate = cand, .passed = true, .evaluator = "", .basis = "bogus"},
       "evaluator must be non-empty"},
      {"basis spelled otherwise", {.author = "judge", .candidate = cand, .passed = true, .evaluator = "ci", .basis = "Recomputed"},
       R"(invalid basis "Recomputed" (expected 'recomputed' or 'declared'))"},
      {"procedure_hash before input_hash",
       {.author = "judge", .candidate = cand, .passed = true, .evaluator = "ci", .procedure_hash = upper_hash,
        .input_hash = "short", .basis = "declared"},
       R"(invalid procedure_hash ")" + upper_hash + R"(" (expected 64 hex chars))"},
      {"input_hash",
       {.author = "judge", .candidate = cand, .passed = true, .evaluator = "ci", .procedure_hash = kHex64,
        .input_hash = "short", .basis = "declared"},
       R"(invalid input_hash "short" (expected 64 hex chars))"},
      {"hashes before artifacts",
       {.author = "judge", .candidate = cand, .passed = true, .evaluator = "ci", .input_hash = "", .basis = "declared",
        .artifacts = broken},
       R"(invalid input_hash "" (expected 64 hex chars))"},
      {"artifacts last",
       {.author = "judge", .candidate = cand, .passed = true, .evaluator = "ci", .basis = "declared", .artifacts = broken},
       "invalid artifact nocolon (expected scheme:digest[:name])"},
  };
  for (const Case& c : cases) {
    auto d = build_evaluation(view(), c.args);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().message, c.message) << c.what;
  }
}

TEST_F(Builders, V1EvaluationShapes) {
  const Digest32 cand = candidate();
  const std::string id = hex(cand);
  struct Case {
    EvaluateArgs args;
    std::string outcome;  // as written in the payload
  };
  // Without extended arguments the v1 schema is used: the outcome is a string, or a scored object
  // with value and scale. A negative score with scale 1 is accepted, and the only ref is a Use of
  // the candidate.
  const Case cases[] = {
      {{.author = "judge", .candidate = id, .criterion = "tests", .passed = true}, R"("passed")"},
      {{.author = "judge", .candidate = id, .criterion = "tests", .failed = true}, R"("failed")"},
      {{.author = "judge", .candidate = id, .criterion = "tests", .score = -7, .scale = 1},
       R"({"scored":{"scale":1,"value":-7}})"},
      // A scale without a score is ignored.
      {{.author = "judge", .candidate = id, .criterion = "tests", .passed = true, .scale = 3}, R"("passed")"},
  };
  for (const Case& c : cases) {
    auto d = build_evaluation(view(), c.args);
    ASSERT_TRUE(d) << message_of(d);
    expect_draft(*d, "judge", AuthorRole::Provider, RecordKind::Evaluation, "quillmar.evaluation.v1");
    EXPECT_EQ(data_text(*d), R"({"candidate":)" + ints(cand) + R"(,"criterion":"tests","outcome":)" + c.outcome +
                                 R"(,"procedure":null})");
    EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Use, cand}}));
    commit(d);
  }
}

TEST_F(Builders, AScoreWithoutACanonicalFormIsAnInvalidPayload) {
  // A score of 2^60, which is 1152921504606846976, with scale 0 gets past the argument checks.
  // kUnknownId is not refused on the way, and the payload check fails with a message quoting the
  // number.
  auto d = build_evaluation(view(), {.author = "judge", .candidate = kUnknownId, .criterion = "c",
                                     .score = int64_t{1} << 60, .scale = 0});
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message.starts_with("invalid payload: ")) << d.error().message;
  EXPECT_NE(d.error().message.find("1152921504606846976"), std::string::npos) << d.error().message;
}

TEST_F(Builders, ExtendedEvaluationCarriesEvaluatorRequirementsAndEvidence) {
  const Digest32 req = request();
  const Digest32 r1 = requirement(req, "a");
  const Digest32 r2 = requirement(req, "b");
  const Digest32 cand = candidate();
  const Digest32 other = evaluation(cand);
  const Digest32 low = std::min(r1, r2), high = std::max(r1, r2);
  // Requirements given as high, low, high come out once each in ascending order, in both the
  // payload and the refs. The evidence artifact given twice appears once.
  const IdTexts reqs{high, low, high};
  const IdTexts uses{other};
  const std::string digest(64, 'c');
  const std::string artifact = "sha256-bytes:" + digest;
  const std::vector<ArtifactInput> evidence = {std::string_view(artifact), std::string_view(artifact)};
  const std::string id = hex(cand);
  // Attested with author_has_signer selects evaluation.attested.v1; otherwise evaluation.v2 is
  // used. input_hash is null when not given, and only the unattested draft is committed.
  for (const bool attested : {false, true}) {
    auto d = build_evaluation(view(), {.author = "judge", .candidate = id, .criterion = "bench", .procedure = "make bench",
                                       .uses = uses.views, .stale = true, .evaluator = "ci", .evaluator_version = "2.1",
                                       .procedure_hash = kHex64, .basis = "recomputed", .requirements = reqs.views,
                                       .artifacts = evidence, .attested = attested, .author_has_signer = attested});
    ASSERT_TRUE(d) << message_of(d);
    expect_draft(*d, "judge", AuthorRole::Provider, RecordKind::Evaluation,
                 attested ? "quillmar.evaluation.attested.v1" : "quillmar.evaluation.v2");
    EXPECT_EQ(data_text(*d), R"({"basis":"recomputed","candidate":)" + ints(cand) +
                                 R"(,"criterion":"bench","evaluator":{"id":"ci","input_hash":null,"procedure_hash":)" +
                                 ints(testing::digest_from_hex(kHex64)) +
                                 R"(,"version":"2.1"},"evidence":[{"digest":")" + digest +
                                 R"(","name":null,"scheme":"sha256-bytes"}],"outcome":"stale","procedure":"make bench","requirements":[)" +
                                 ints(low) + "," + ints(high) + "]}");
    // The candidate, the requirements once each in ascending order, then the uses as given.
    EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Use, cand}, {RefType::Use, low}, {RefType::Use, high},
                                         {RefType::Use, other}}));
    if (!attested) commit(d);
  }
}

TEST_F(Builders, EvaluatedRequirementsMustBeAcceptedRequirements) {
  const Digest32 req = request();
  const Digest32 kept = requirement(req, "k");
  // A second requirement with the same key: committed, and rejected by the verifier.
  const Digest32 duplicate = commit(
      build_requirement(view(), {.author = "alice", .request = hex(req), .key = "k", .description = "again"}),
      VerdictResult::Reject);
  const Digest32 cand = candidate();
  // A rejected duplicate Requirement, a Candidate and a Request are each refused, even alongside
  // an accepted requirement.
  for (const Digest32& bad : {duplicate, cand, req}) {
    const IdTexts reqs{kept, bad};
    auto d = build_evaluation(view(), {.author = "judge", .candidate = hex(cand), .criterion = "c", .passed = true,
                                       .evaluator = "ci", .basis = "declared", .requirements = reqs.views});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "requirement " + hex(bad) + " is not an accepted Requirement in this log");
  }
}

TEST_F(Builders, RequirementsAreCheckedInAscendingOrder) {
  const Digest32 low = testing::filled(0x01), high = testing::filled(0xfe);
  // Neither id exists, and the message names low although high was given first, so ids are sorted
  // before they are looked up.
  const IdTexts reqs{high, low};
  auto d = build_evaluation(view(), {.author = "judge", .candidate = kUnknownId, .criterion = "c", .passed = true,
                                     .evaluator = "ci", .basis = "declared", .requirements = reqs.views});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "requirement " + hex(low) + " is not an accepted Requirement in this log");
}

// ---- select -------------------------------------------------------------------------------------

TEST_F(Builders, SelectionChecksComeInOrder) {
  const std::vector<std::string_view> none{};
  const std::vector<std::string_view> one{kUnknownId};
  struct Case {
    const char* what;
    SelectArgs args;
    std::string message;
  };
  // The cases show this order: consider must be non-empty (checked before the choose ids), then
  // consider ids are parsed, then exactly one of choose and none is required. The chosen ids are
  // parsed next, and then uses_eval must be present and non-empty. replaces is checked only after
  // all of these.
  const Case cases[] = {
      {"nothing considered", {.author = "agent", .objective = "o", .consider = {}, .choose = std::vector<std::string_view>{"bad"}},
       "consider requires at least one candidate id"},
      {"considered ids parsed first", {.author = "agent", .objective = "o", .consider = {"bad"}},
       R"(invalid record id "bad")"},
      {"neither choose nor none", {.author = "agent", .objective = "o", .consider = one},
       "exactly one of choose or none=True is required"},
      {"both choose and none", {.author = "agent", .objective = "o", .consider = one, .choose = one, .none = true},
       "exactly one of choose or none=True is required"},
      {"chosen ids before uses_eval", {.author = "agent", .objective = "o", .consider = one,
                                       .choose = std::vector<std::string_view>{"bad"}},
       R"(invalid record id "bad")"},
      {"choose without uses_eval", {.author = "agent", .objective = "o", .consider = one, .choose = one},
       "choose requires uses_eval with at least one evaluation"},
      {"choose with empty uses_eval", {.author = "agent", .objective = "o", .consider = one, .choose = one, .uses_eval = none},
       "uses_eval requires at least one evaluation"},
      {"replaces after the choice", {.author = "agent", .objective = "o", .consider = one, .choose = one, .uses_eval = none,
                                     .replaces = "bad"},
       "uses_eval requires at least one evaluation"},
  };
  for (const Case& c : cases) {
    auto d = build_selection(view(), c.args);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().message, c.message) << c.what;
  }
}

TEST_F(Builders, SelectionOfNoneRestsOnNothing) {
  const Digest32 cand = candidate();
  const std::vector<std::string_view> ignored = {"not even an id"};
  // With none set, uses_eval is ignored even though it holds no valid id. Considered ids go only
  // into the payload and no refs are made.
  auto d = build_selection(view(), {.author = "agent", .objective = "pick", .consider = {hex(cand)},
                                    .uses_eval = ignored, .none = true});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Selection, "quillmar.selection.v1");
  EXPECT_EQ(data_text(*d), R"({"considered":[)" + ints(cand) + R"(],"objective":"pick","outcome":"none","rationale":null})");
  EXPECT_TRUE(d->refs.empty());
  commit(d);
}

TEST_F(Builders, SelectionRequiresTheChosenAndUsesTheEvaluations) {
  const Digest32 a = candidate();
  const Digest32 b = candidate(kOtherTree40);
  const Digest32 eval = evaluation(a);
  const IdTexts chosen{a};
  const IdTexts evals{eval};
  const IdTexts considered{b, a};
  auto d = build_selection(view(), {.author = "agent", .objective = "pick", .consider = considered.views,
                                    .choose = chosen.views, .uses_eval = evals.views, .rationale = "faster"});
  ASSERT_TRUE(d) << message_of(d);
  // Considered ids keep the order given; the considered candidates get no refs.
  EXPECT_EQ(data_text(*d), R"({"considered":[)" + ints(b) + "," + ints(a) +
                               R"(],"objective":"pick","outcome":{"selected":{"candidates":[)" + ints(a) +
                               R"(]}},"rationale":"faster"})");
  // The chosen candidate gets a Require ref and each evaluation a Use ref, in that order; the
  // considered candidate b gets none.
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Require, a}, {RefType::Use, eval}}));
  const Digest32 selection = commit(d);

  const Digest32 previous = selection;
  auto again = build_selection(view(), {.author = "agent", .objective = "pick", .consider = considered.views,
                                        .choose = chosen.views, .uses_eval = evals.views, .replaces = hex(previous)});
  ASSERT_TRUE(again) << message_of(again);
  // replaces adds a Replace ref to the previous selection after the others.
  EXPECT_EQ(again->refs,
            (std::vector<Ref>{{RefType::Require, a}, {RefType::Use, eval}, {RefType::Replace, previous}}));
}

// ---- a run end to end ---------------------------------------------------------------------------

TEST_F(Builders, ARunBuiltHereIsAcceptedAndReplaysClean) {
  const Digest32 req = request();
  const Digest32 r = requirement(req, "fast");
  const Digest32 root = candidate();
  const IdTexts reqs{r};
  const Digest32 eval = commit(build_evaluation(view(), {.author = "judge", .candidate = hex(root), .criterion = "bench",
                                                         .passed = true, .evaluator = "ci", .basis = "declared",
                                                         .requirements = reqs.views}));
  const IdTexts chosen{root};
  const IdTexts evals{eval};
  const Digest32 sel = commit(build_selection(view(), {.author = "agent", .objective = "ship", .consider = chosen.views,
                                                       .choose = chosen.views, .uses_eval = evals.views}));
  // The continuation names the selection in continues and the root candidate as parent.
  const Digest32 next = commit(build_candidate(view(), {.author = "agent", .git_tree = kOtherTree40,
                                                        .continues = hex(sel), .parent = hex(root)}));
  commit(build_retraction(view(), {"agent", hex(root), "regressed"}));
  EXPECT_TRUE(w_.state->retracted_records.contains(root));
  // Retracting root after next was committed leaves next accepted.
  EXPECT_TRUE(w_.state->accepted(next));
  // Replay checks every committed record again under the same rules, and a checked count equal to
  // the writer's size shows each record was checked.
  const verify::ReplayOutcome outcome = verify::replay(w_.writer->records(), rules_);
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.checked_records, w_.writer->size());
}

}  // namespace
}  // namespace quillmar::builders

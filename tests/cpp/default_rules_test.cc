/*
 * Tests default_rules, which turns DefaultRulesArgs into VerifierRules, and default_rules_text,
 * which renders the same rules as compact JSON and refuses the same arguments with the same error.
 * Arguments are checked in a fixed order: authors and their roles, admins, reaffirmers, author
 * keys, summary types, then signed kinds. The first failure is the one reported. The text is
 * checked member by member and round-trips through parse_rules to the rules default_rules builds,
 * and a log writer opened on it accepts a first request.
 */
#include "core/verify/default_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/json_reader.h"
#include "core/log/log_writer.h"
#include "core/model/schema.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using model::AuthorRole;
using model::RecordKind;

// Two Ed25519 public keys as the caller writes them; kKeyLow sorts first.
const std::string kKeyLow = "0011223344556677889900112233445566778899001122334455667788990011";
// kKeyHigh differs from kKeyLow only in its first byte, which puts it last once keys are sorted.
const std::string kKeyHigh = "ff11223344556677889900112233445566778899001122334455667788990011";

// Writes a digest as the rules text does: a JSON array of its bytes in decimal.
std::string ints(const Digest32& d) {
  std::string out = "[";
  for (size_t i = 0; i < d.size(); ++i) out += (i ? "," : "") + std::to_string(d[i]);
  return out + "]";
}

// Two provider authors, a minimal valid argument set that later tests extend with options.
DefaultRulesArgs agents() {
  DefaultRulesArgs a;
  a.authors = {{"agent", "provider"}, {"evaluator", "provider"}};
  return a;
}

TEST(DefaultRules, RefusalsComeInOrder) {
  struct Case {
    const char* what;
    DefaultRulesArgs args;
    std::string message;
  };
  // Most cases pair the tested fault with a second one, and the expected message shows which is
  // found first. With authors "" and "a", the empty id is reported before the bogus role because
  // actors are checked in ascending id order. Roles are shown lower-cased with only ASCII letters
  // folded, so "USÉR" becomes "usÉr".
  const Case cases[] = {
      {"no authors", {}, "default_rules needs at least one author binding"},
      {"no authors, whatever else", {.admins = {"x"}, .author_keys = {{"x", {}}}},
       "default_rules needs at least one author binding"},
      {"empty actor id", {.authors = {{"", "user"}, {"a", "bogus"}}}, "author id must be non-empty"},
      {"unknown role", {.authors = {{"a", "admin"}}}, R"(invalid role "admin" (user|provider|system|executor|verifier))"},
      {"shown lower-cased", {.authors = {{"a", "ADMIN"}}}, R"(invalid role "admin" (user|provider|system|executor|verifier))"},
      {"only ASCII letters fold", {.authors = {{"a", "USÉR"}}}, R"(invalid role "usÉr" (user|provider|system|executor|verifier))"},
      {"roles have no plural", {.authors = {{"a", "users"}}}, R"(invalid role "users" (user|provider|system|executor|verifier))"},
      {"actors in ascending order", {.authors = {{"b", "first?"}, {"a", "second?"}}},
       R"(invalid role "second?" (user|provider|system|executor|verifier))"},
      {"roles before admins", {.authors = {{"a", "x"}}, .admins = {"nobody"}},
       R"(invalid role "x" (user|provider|system|executor|verifier))"},
      {"unbound admin", {.authors = {{"a", "user"}}, .admins = {"a", "b\"c"}},
       R"(admins entry "b\"c" has no author binding; add it to authors)"},
      {"admins before reaffirmers", {.authors = {{"a", "user"}}, .admins = {"x"}, .reaffirmers = {"y"}},
       R"(admins entry "x" has no author binding; add it to authors)"},
      {"unbound reaffirmer", {.authors = {{"a", "user"}}, .admins = {"a"}, .reaffirmers = {"y"}},
       R"(reaffirmers entry "y" has no author binding; add it to authors)"},
      {"reaffirmers before keys", {.authors = {{"a", "user"}}, .reaffirmers = {"y"}, .author_keys = {{"z", {}}}},
       R"(reaffirmers entry "y" has no author binding; add it to authors)"},
      {"unbound pinned actor", {.authors = {{"a", "user"}}, .author_keys = {{"z", {kKeyLow}}}},
       R"(author_keys entry "z" has no author binding; add it to authors)"},
      {"no keys", {.authors = {{"a", "user"}}, .author_keys = {{"a", {}}}}, R"(author_keys entry "a" lists no keys)"},
      {"upper-case key", {.authors = {{"a", "user"}}, .author_keys = {{"a", {kKeyLow, "FF" + kKeyLow.substr(2)}}}},
       R"(author_keys entry "a": a public key must be 64 lowercase hex characters)"},
      {"short key", {.authors = {{"a", "user"}}, .author_keys = {{"a", {kKeyLow.substr(2)}}}},
       R"(author_keys entry "a": a public key must be 64 lowercase hex characters)"},
      {"space inside a key", {.authors = {{"a", "user"}}, .author_keys = {{"a", {kKeyLow.substr(0, 32) + " " + kKeyLow.substr(32)}}}},
       R"(author_keys entry "a": a public key must be 64 lowercase hex characters)"},
      {"pinned actors in ascending order", {.authors = {{"a", "user"}, {"b", "user"}}, .author_keys = {{"b", {"bad"}}, {"a", {}}}},
       R"(author_keys entry "a" lists no keys)"},
  };
  // Both entry points must fail with identical errors, compared as whole error values, not just
  // messages.
  for (const Case& c : cases) {
    auto rules = default_rules(c.args);
    ASSERT_FALSE(rules) << c.what;
    EXPECT_EQ(rules.error().message, c.message) << c.what;
    auto text = default_rules_text(c.args);
    ASSERT_FALSE(text) << c.what;
    EXPECT_EQ(text.error(), rules.error()) << c.what;
  }
}

TEST(DefaultRules, RolesMatchInAnyLetterCase) {
  // Role names match in any ASCII letter case and map to the AuthorRole of the same name.
  const std::pair<std::string, AuthorRole> cases[] = {
      {"user", AuthorRole::User},         {"Provider", AuthorRole::Provider}, {"PROVIDER", AuthorRole::Provider},
      {"sYsTeM", AuthorRole::System},     {"executor", AuthorRole::Executor}, {"Verifier", AuthorRole::Verifier},
  };
  for (const auto& [text, role] : cases) {
    auto rules = default_rules({.authors = {{"actor", text}}});
    ASSERT_TRUE(rules) << text << ": " << rules.error().message;
    EXPECT_EQ(rules->role_of("actor"), role) << text;
  }
}

// The text both surfaces print, field by field in declaration order. The schema map is checked
// apart, from the schema names.
TEST(DefaultRules, TextIsCompactInFieldOrder) {
  // The repeated admin appears once in the text.
  DefaultRulesArgs args = agents();
  args.admins = {"agent", "agent"};
  auto text = default_rules_text(args);
  ASSERT_TRUE(text) << text.error().message;
  // The space is the SHA-256 of a fixed name, written as a byte array.
  const std::string space = ints(crypto::sha256("quillmar.default_space.v1"));
  ASSERT_TRUE(text->starts_with(R"({"space":)" + space + R"(,"kind_schema_map":[[)")) << *text;
  // Adding 2 to map_end skips the closing "]]", so the comparison starts at the comma before
  // signature_required_kinds.
  const size_t map_end = text->find(R"(]],"signature_required_kinds")");
  ASSERT_NE(map_end, std::string::npos);
  // With no further options the defaults show: no signed kinds or keys, all four summary types,
  // max_context_records 200 and min_binding "reported".
  EXPECT_EQ(text->substr(map_end + 2),
            R"(,"signature_required_kinds":[],"author_keys":{},"author_roles":{"agent":"Provider","evaluator":"Provider"},)"
            R"("admin_retraction_actors":["agent"],"allowed_summary_types":["Procedure","Pattern","Lesson","StateSnapshot"],)"
            R"("evidence_thresholds":{"Candidate":"Reported","Evaluation":"Reported","Selection":"Inferred"},)"
            R"("max_context_records":200,"min_binding":"reported","selection_requires_evaluation":true,)"
            R"("reaffirmation_actors":[],"max_considered":4096,"selection_requires_approval":false,)"
            R"("reject_compromised_continuation":false})");
}

TEST(DefaultRules, EverySchemaMapsToItsKindInSchemaIdOrder) {
  const std::pair<const char*, const char*> schemas[] = {
      {"quillmar.request.v1", "Request"},
      {"quillmar.action.v1", "Action"},
      {"quillmar.response.v1", "Response"},
      {"quillmar.result.v1", "Result"},
      {"quillmar.result.external_receipt.v1", "Result"},
      {"quillmar.result.effect_confirmation.v1", "Result"},
      {"quillmar.summary.v1", "Summary"},
      {"quillmar.approval.v1", "Approval"},
      {"quillmar.capability.v1", "Capability"},
      {"quillmar.usage.v1", "Usage"},
      {"quillmar.refusal.v1", "Refusal"},
      {"quillmar.verdict.v1", "Verdict"},
      {"quillmar.plan.v1", "Plan"},
      {"quillmar.retraction.v1", "Retraction"},
      {"quillmar.candidate.v1", "Candidate"},
      {"quillmar.evaluation.v1", "Evaluation"},
      {"quillmar.evaluation.v2", "Evaluation"},
      {"quillmar.evaluation.attested.v1", "Evaluation"},
      {"quillmar.selection.v1", "Selection"},
      {"quillmar.requirement.v1", "Requirement"},
  };
  // Sorting (digest, kind) pairs orders them by digest, the order the map is expected in. The kind
  // names only follow their digests.
  std::vector<std::pair<Digest32, std::string>> expected;
  for (const auto& [name, kind] : schemas) expected.emplace_back(crypto::sha256(name), kind);
  std::sort(expected.begin(), expected.end());

  auto text = default_rules_text(agents());
  ASSERT_TRUE(text);
  auto doc = json::parse_json(*text);
  ASSERT_TRUE(doc) << doc.error().message;
  const json::JsonValue* map = doc->find("kind_schema_map");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->as_array().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const json::JsonArray& pair = map->as_array()[i].as_array();
    ASSERT_EQ(pair.size(), 2u);
    Digest32 id{};
    // Each id is read back from its JSON array of byte numbers into a Digest32.
    for (size_t k = 0; k < id.size(); ++k) id[k] = static_cast<uint8_t>(pair[0].as_array()[k].as_uint());
    EXPECT_EQ(id, expected[i].first) << i;
    EXPECT_EQ(pair[1].as_string(), expected[i].second) << i;
  }
}

TEST(DefaultRules, OptionsReachTheirFields) {
  DefaultRulesArgs args;
  // Roles and admins print sorted by bytes: '"' sorts before 'z', and "é" comes last because its
  // UTF-8 bytes lie above ASCII.
  args.authors = {{"z", "user"}, {"a\"b", "executor"}, {"é", "verifier"}};
  args.max_context = 4294967295u;
  args.admins = {"z", "a\"b"};
  // The repeated "é" is written once and the list is sorted, giving ["z","é"].
  args.reaffirmers = {"é", "z", "é"};
  args.require_signatures = true;
  // Whitespace around a key is dropped (a no-break space too); a key given twice is kept once.
  args.author_keys = {{"z", {" " + kKeyHigh + "\n", kKeyLow, "\u00a0" + kKeyLow}}};
  auto text = default_rules_text(args);
  ASSERT_TRUE(text) << text.error().message;
  const Digest32 low = testing::digest_from_hex(kKeyLow), high = testing::digest_from_hex(kKeyHigh);
  for (const std::string& part : {
           // require_signatures on its own adds these five kinds.
           std::string(R"("signature_required_kinds":["Retraction","Candidate","Evaluation","Selection","Requirement"])"),
           R"("author_keys":{"z":[)" + ints(low) + "," + ints(high) + "]}",
           std::string(R"("author_roles":{"a\"b":"Executor","z":"User","é":"Verifier"})"),
           std::string(R"("admin_retraction_actors":["a\"b","z"])"),
           std::string(R"("max_context_records":4294967295,)"),
           std::string(R"("reaffirmation_actors":["z","é"])"),
       }) {
    EXPECT_NE(text->find(part), std::string::npos) << part << "\nin " << *text;
  }
  // Parsing the text back must give rules equal to those default_rules builds, so nothing is lost
  // in the text.
  auto parsed = parse_rules(*text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  auto built = default_rules(args);
  ASSERT_TRUE(built);
  EXPECT_EQ(*parsed, *built);
  EXPECT_EQ(parsed->keys_of("z")->size(), 2u);
}

TEST(DefaultRules, SameArgumentsSameTextAndSpace) {
  auto first = default_rules_text(agents());
  auto second = default_rules_text(agents());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  DefaultRulesArgs other;
  other.authors = {{"someone", "user"}};
  auto a = default_rules(agents());
  auto b = default_rules(other);
  ASSERT_TRUE(a && b);
  // The space is the same for different authors because it comes from the fixed name, not from the
  // arguments.
  EXPECT_EQ(a->space, b->space);
  EXPECT_EQ(a->space, crypto::sha256("quillmar.default_space.v1"));
}

TEST(DefaultRules, OpensAWriterWhoseFirstRequestIsAccepted) {
  testing::TempDir tmp(testing::TempDir::Where::Memory);
  DefaultRulesArgs args;
  // The capitalised role "User" still parses, since roles fold case.
  args.authors = {{"alice", "User"}};
  auto text = default_rules_text(args);
  ASSERT_TRUE(text);
  auto rules = parse_rules(*text);
  ASSERT_TRUE(rules) << rules.error().message;
  auto writer = log::LogWriter::open(tmp.path() / "log", *rules);
  ASSERT_TRUE(writer) << writer.error().message;
  auto state = writer->initial_state(*rules);
  ASSERT_TRUE(state);
  // The draft uses the rules' space as both space and thread. The payload's keys are in sorted
  // order, and its scope is the space as a byte array.
  log::RecordDraft d;
  d.author = {"alice", AuthorRole::User, std::nullopt};
  d.space = rules->space;
  d.thread = rules->space;
  d.schema = crypto::sha256("quillmar.request.v1");
  d.kind = RecordKind::Request;
  const std::string payload = R"({"attachments":[],"objective":"go","parent_request_id":null,"scope":)" + ints(rules->space) + "}";
  d.data.assign(payload.begin(), payload.end());
  auto outcome = writer->commit(d, *rules, *state);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The commit must carry the verdict Accept, not merely succeed.
  EXPECT_EQ(outcome->result, model::VerdictResult::Accept);
}

// The options for an agent run's records: which summary types are allowed, and further kinds
// that must be signed. Left out, the text is what it always was.
TEST(DefaultRules, SummaryTypesAndSignedKinds) {
  struct Refusal {
    const char* what;
    DefaultRulesArgs args;
    std::string message;
  };
  // These cases continue the check order: author keys, then summary types, then signed kinds.
  // Summary type and kind names are matched case-sensitively, unlike roles, and Verdict is refused
  // as a signed kind.
  const Refusal refusals[] = {
      {"keys before summary types", {.authors = {{"a", "user"}}, .author_keys = {{"a", {}}}, .summary_types = std::vector<std::string>{"x"}},
       R"(author_keys entry "a" lists no keys)"},
      {"summary type spelled otherwise", {.authors = {{"a", "user"}}, .summary_types = std::vector<std::string>{"Lesson", "lesson"}},
       R"(invalid summary type "lesson" (Procedure|Pattern|Lesson|StateSnapshot))"},
      {"summary types before signed kinds", {.authors = {{"a", "user"}}, .summary_types = std::vector<std::string>{""}, .signed_kinds = {"x"}},
       R"(invalid summary type "" (Procedure|Pattern|Lesson|StateSnapshot))"},
      {"unknown kind", {.authors = {{"a", "user"}}, .signed_kinds = {"Approval", "approval"}},
       R"(invalid signed kind "approval" (a record kind other than Verdict))"},
      {"a verdict is never signed", {.authors = {{"a", "user"}}, .signed_kinds = {"Verdict"}},
       R"(invalid signed kind "Verdict" (a record kind other than Verdict))"},
  };
  for (const Refusal& c : refusals) {
    auto rules = default_rules(c.args);
    ASSERT_FALSE(rules) << c.what;
    EXPECT_EQ(rules.error().message, c.message) << c.what;
  }

  struct Fields {
    const char* what;
    std::optional<std::vector<std::string>> summary_types;
    std::vector<std::string> signed_kinds;
    bool require_signatures;
    std::string allowed;  // the two members as the text writes them
    std::string required;
  };
  // Unset summary types give all four, and an empty list gives none. Duplicates are dropped, and
  // both lists follow a fixed order rather than the order given: Lesson before StateSnapshot,
  // Result before Approval, and Action ahead of the kinds that require_signatures adds.
  const Fields cases[] = {
      {"neither", std::nullopt, {}, false, R"("allowed_summary_types":["Procedure","Pattern","Lesson","StateSnapshot"])",
       R"("signature_required_kinds":[])"},
      {"no summary type at all", std::vector<std::string>{}, {}, false, R"("allowed_summary_types":[])",
       R"("signature_required_kinds":[])"},
      {"two types, in their own order, once each", std::vector<std::string>{"StateSnapshot", "Lesson", "Lesson"}, {}, false,
       R"("allowed_summary_types":["Lesson","StateSnapshot"])", R"("signature_required_kinds":[])"},
      {"run kinds signed", std::nullopt, {"Result", "Approval", "Result"}, false,
       R"("allowed_summary_types":["Procedure","Pattern","Lesson","StateSnapshot"])",
       R"("signature_required_kinds":["Result","Approval"])"},
      {"added to those signed=True names", std::nullopt, {"Action", "Candidate"}, true,
       R"("allowed_summary_types":["Procedure","Pattern","Lesson","StateSnapshot"])",
       R"("signature_required_kinds":["Action","Retraction","Candidate","Evaluation","Selection","Requirement"])"},
  };
  for (const Fields& c : cases) {
    DefaultRulesArgs args = agents();
    args.summary_types = c.summary_types;
    args.signed_kinds = c.signed_kinds;
    args.require_signatures = c.require_signatures;
    auto text = default_rules_text(args);
    ASSERT_TRUE(text) << c.what << ": " << text.error().message;
    EXPECT_NE(text->find(c.allowed), std::string::npos) << c.what << "\nin " << *text;
    EXPECT_NE(text->find(c.required), std::string::npos) << c.what << "\nin " << *text;
  }
  // Without the new options the text is byte for byte the text of the same call before them.
  DefaultRulesArgs plain = agents();
  // Candidate is already among the kinds require_signatures adds, and the four summary types given
  // explicitly equal the default, so both texts must match.
  plain.require_signatures = true;
  DefaultRulesArgs explicit_defaults = plain;
  explicit_defaults.summary_types = std::vector<std::string>{"Procedure", "Pattern", "Lesson", "StateSnapshot"};
  explicit_defaults.signed_kinds = {"Candidate"};
  EXPECT_EQ(default_rules_text(plain), default_rules_text(explicit_defaults));
}

}  // namespace
}  // namespace quillmar::verify

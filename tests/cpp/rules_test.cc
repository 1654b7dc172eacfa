/*
 * Exercises the reading of verifier rules from JSON text, the exact wording of every refusal, the
 * canonical text written back and the hash taken over it. Test inputs are built as tables of
 * member name and raw value text, joined by `object_text` or an array builder and fed to
 * `parse_rules`. Success is judged by comparing `canonical_rules` output with expected text or
 * with an independent JSON-value oracle, and by checking that `rules_hash` ignores input order.
 * The random tests use fixed seeds, so every run tries the same texts.
 */
#include "core/verify/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/canonical.h"
#include "core/json/json_value.h"
#include "core/crypto/digest.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

// Builds the JSON text of a 32-element array with every element equal to `fill`; for example, fill
// 2 gives "[2,2,…,2]" with 32 twos and 31 commas. The value is not range-checked, so
// `digest_text(256)` yields an element outside u8, which the out-of-range case relies on.
std::string digest_text(int fill) {
  std::string s = "[";
  for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(fill);
  return s + "]";
}

// Elements run 0 through 31, so every element differs and this digest cannot be mistaken for any
// single-value digest from `digest_text` or `filled`.
std::string counting_digest_text() {
  std::string s = "[";
  for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(i);
  return s + "]";
}

using testing::filled;

// Each byte of the digest becomes one unsigned JSON integer, in the digest's own byte order,
// matching the shape the parser accepts for a 32-byte array.
json::JsonValue digest_json(const Digest32& d) {
  json::JsonArray a;
  for (uint8_t b : d) a.emplace_back(uint64_t{b});
  return a;
}

// Emits the enum names in the set's iteration order, which for a `std::set` of an enum is
// ascending underlying value, not alphabetical order of the names.
template <class E>
json::JsonValue enum_set_json(const std::set<E>& set) {
  json::JsonArray a;
  for (E e : set) a.emplace_back(std::string(model::name(e)));
  return a;
}

// Iteration follows `std::less` on the strings, i.e. byte order, which the canonical writer is
// expected to reorder where the two differ.
json::JsonValue string_set_json(const std::set<std::string, std::less<>>& set) {
  json::JsonArray a;
  for (const auto& s : set) a.emplace_back(s);
  return a;
}

// The rules as a JSON value, members in declaration order and maps in the maps' own order: an
// oracle for the typed writer, which must put members and map keys in canonical order itself.
json::JsonValue rules_to_json(const VerifierRules& r) {
  // Digest keys are not strings, so this map is written as an array of [digest, kind name] pairs,
  // which is the same pair form the parser reads.
  json::JsonArray kind_schema_map;
  for (const auto& [schema, kind] : r.kind_schema_map) {
    kind_schema_map.emplace_back(json::JsonArray{digest_json(schema), std::string(model::name(kind))});
  }
  // Each actor maps to a JSON array of its keys, in the inner set's order.
  json::JsonObject author_keys;
  for (const auto& [actor, keys] : r.author_keys) {
    json::JsonArray list;
    for (const Digest32& k : keys) list.push_back(digest_json(k));
    author_keys.emplace_back(actor, std::move(list));
  }
  json::JsonObject author_roles;
  for (const auto& [actor, role] : r.author_roles) author_roles.emplace_back(actor, std::string(model::name(role)));
  json::JsonObject evidence_thresholds;
  for (const auto& [kind, cls] : r.evidence_thresholds) {
    evidence_thresholds.emplace_back(std::string(model::name(kind)), std::string(model::name(cls)));
  }
  // The members appear in field declaration order, so `canonical_json` has to sort them; the
  // serialise test also counts them to confirm all 15 fields are covered.
  return json::JsonObject{
      {"space", digest_json(r.space)},
      {"kind_schema_map", std::move(kind_schema_map)},
      {"signature_required_kinds", enum_set_json(r.signature_required_kinds)},
      {"author_keys", std::move(author_keys)},
      {"author_roles", std::move(author_roles)},
      {"admin_retraction_actors", string_set_json(r.admin_retraction_actors)},
      {"allowed_summary_types", enum_set_json(r.allowed_summary_types)},
      {"evidence_thresholds", std::move(evidence_thresholds)},
      {"max_context_records", uint64_t{r.max_context_records}},
      {"min_binding", std::string(model::name(r.min_binding))},
      {"selection_requires_evaluation", r.selection_requires_evaluation},
      {"reaffirmation_actors", string_set_json(r.reaffirmation_actors)},
      {"max_considered", uint64_t{r.max_considered}},
      {"selection_requires_approval", r.selection_requires_approval},
      {"reject_compromised_continuation", r.reject_compromised_continuation},
  };
}

using Members = std::vector<std::pair<std::string, std::string>>;

// The nine required members, in table order.
Members required_members() {
  // Every map and set holds one entry so faults can be planted one at a time. The lookup test
  // depends on schema `filled(1)` mapping to Candidate and on `agent` holding key `filled(2)`. The
  // positional test depends on this being field order.
  return {
      {"space", counting_digest_text()},
      {"kind_schema_map", "[[" + digest_text(1) + ",\"Candidate\"]]"},
      {"signature_required_kinds", "[\"Candidate\"]"},
      {"author_keys", "{\"agent\":[" + digest_text(2) + "]}"},
      {"author_roles", "{\"agent\":\"Provider\"}"},
      {"admin_retraction_actors", "[\"admin\"]"},
      {"allowed_summary_types", "[\"Lesson\"]"},
      {"evidence_thresholds", "{\"Candidate\":\"Reported\"}"},
      {"max_context_records", "200"},
  };
}

std::string object_text(const Members& members) {
  std::string s = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) s += ",";
    s += "\"" + members[i].first + "\":" + members[i].second;
  }
  return s + "}";
}

// The required members with one replaced (or added when absent, or removed when `value` is empty).
std::string with_member(const std::string& name, const std::string& value) {
  Members m = required_members();
  auto it = std::find_if(m.begin(), m.end(), [&](const auto& p) { return p.first == name; });
  if (it == m.end()) {
    m.emplace_back(name, value);
  } else if (value.empty()) {
    m.erase(it);
  } else {
    it->second = value;
  }
  return object_text(m);
}

// Reduces a parse result to one string, so case tables can compare success and failure with a
// single `EXPECT_EQ`.
std::string parse_message(const std::string& text) {
  auto r = parse_rules(text);
  return r ? "parsed" : r.error().message;
}

// The kind names in enum order, as quoted by every unknown-kind message; the order matters because
// the messages list variants in declaration order.
const std::string kKindList =
    "`Request`, `Action`, `Response`, `Result`, `Summary`, `Approval`, `Capability`, `Usage`, `Refusal`, "
    "`Verdict`, `Plan`, `Retraction`, `Candidate`, `Evaluation`, `Selection`, `Requirement`";

// The canonical text of the required members with every default written out.
std::string minimal_canonical() {
  // Members are sorted by name with no whitespace, and each optional member carries its default:
  // `min_binding` "reported", `max_considered` 4096, `selection_requires_evaluation` true, an
  // empty `reaffirmation_actors`, and false for the two remaining booleans.
  return "{\"admin_retraction_actors\":[\"admin\"],\"allowed_summary_types\":[\"Lesson\"],"
         "\"author_keys\":{\"agent\":[" + digest_text(2) + "]},\"author_roles\":{\"agent\":\"Provider\"},"
         "\"evidence_thresholds\":{\"Candidate\":\"Reported\"},\"kind_schema_map\":[[" + digest_text(1) +
         ",\"Candidate\"]],\"max_considered\":4096,\"max_context_records\":200,\"min_binding\":\"reported\","
         "\"reaffirmation_actors\":[],\"reject_compromised_continuation\":false,"
         "\"selection_requires_approval\":false,\"selection_requires_evaluation\":true,"
         "\"signature_required_kinds\":[\"Candidate\"],\"space\":" + counting_digest_text() + "}";
}

// Leaving an optional member out and writing it with its default value must give equal rules,
// equal canonical text and therefore equal hashes.
TEST(RulesParse, RequiredMembersOnlyTakeTheDefaults) {
  auto r = parse_rules(object_text(required_members()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->min_binding, BindingMode::Reported);
  EXPECT_TRUE(r->selection_requires_evaluation);
  EXPECT_TRUE(r->reaffirmation_actors.empty());
  EXPECT_EQ(r->max_considered, 4096u);
  EXPECT_FALSE(r->selection_requires_approval);
  EXPECT_FALSE(r->reject_compromised_continuation);
  EXPECT_EQ(canonical_rules(*r), minimal_canonical());
  // The rules hash is the SHA-256 of exactly the canonical text, with no prefix or framing.
  EXPECT_EQ(rules_hash(*r), crypto::sha256(minimal_canonical()));

  // Written out in full with the default values, the rules hash the same.
  Members full = required_members();
  // These six are appended after the required nine, so their position in the text differs from the
  // canonical order as well.
  full.emplace_back("min_binding", "\"reported\"");
  full.emplace_back("selection_requires_evaluation", "true");
  full.emplace_back("reaffirmation_actors", "[]");
  full.emplace_back("max_considered", "4096");
  full.emplace_back("selection_requires_approval", "false");
  full.emplace_back("reject_compromised_continuation", "false");
  auto f = parse_rules(object_text(full));
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f, *r);
  EXPECT_EQ(rules_hash(*f), rules_hash(*r));
}

// Each case swaps one member's value into the required set. A refusal must match its message
// exactly, and an accepted value must show up in its canonical spelling.
TEST(RulesParse, MemberValues) {
  struct Case {
    std::string member;
    std::string value;
    std::string expected;  // the serialised member, or the error message
  };
  const Case cases[] = {
      {"min_binding", "\"manifest\"", "\"min_binding\":\"manifest\""},
      {"min_binding", "\"Manifest\"", "unknown variant `Manifest`, expected one of `reported`, `manifest`"},
      {"min_binding", "null", "invalid type: null, expected a string"},
      {"selection_requires_evaluation", "false", "\"selection_requires_evaluation\":false"},
      {"selection_requires_evaluation", "null", "invalid type: null, expected a boolean"},
      {"selection_requires_evaluation", "1", "invalid type: integer `1`, expected a boolean"},
      {"selection_requires_approval", "true", "\"selection_requires_approval\":true"},
      {"reject_compromised_continuation", "true", "\"reject_compromised_continuation\":true"},
      {"reject_compromised_continuation", "null", "invalid type: null, expected a boolean"},
      {"reaffirmation_actors", "[\"z\",\"b\",\"a\"]", "\"reaffirmation_actors\":[\"a\",\"b\",\"z\"]"},
      {"reaffirmation_actors", "null", "invalid type: null, expected a sequence with unique members"},
      {"reaffirmation_actors", "[\"a\",\"\\u0061\"]", "duplicate set member"},
      {"max_considered", "0", "\"max_considered\":0"},
      {"max_considered", "4294967295", "\"max_considered\":4294967295"},
      {"max_considered", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"max_considered", "null", "invalid type: null, expected u32"},
      {"max_context_records", "-1", "invalid value: integer `-1`, expected u32"},
      {"max_context_records", "1.5", "invalid type: floating point `1.5`, expected u32"},
      {"max_context_records", "\"200\"", "invalid type: string \"200\", expected u32"},
      {"max_context_records", "-0", "\"max_context_records\":0"},
      {"signature_required_kinds", "[\"Selection\",\"Request\",\"Candidate\"]",
       "\"signature_required_kinds\":[\"Request\",\"Candidate\",\"Selection\"]"},  // kind order, not names'
      {"signature_required_kinds", "[]", "\"signature_required_kinds\":[]"},
      {"signature_required_kinds", "[\"Candidate\",\"Candidate\"]", "duplicate set member"},
      {"signature_required_kinds", "\"Candidate\"",
       "invalid type: string \"Candidate\", expected a sequence with unique members"},
      {"signature_required_kinds", "{}", "invalid type: map, expected a sequence with unique members"},
      {"signature_required_kinds", "[\"candidate\"]", "unknown variant `candidate`, expected one of " + kKindList},
      {"allowed_summary_types", "[\"StateSnapshot\",\"Procedure\"]",
       "\"allowed_summary_types\":[\"Procedure\",\"StateSnapshot\"]"},
      {"allowed_summary_types", "[\"Lesson\",\"Lesson\"]", "duplicate set member"},
      {"admin_retraction_actors", "[\"b\",\"B\",\"a\"]", "\"admin_retraction_actors\":[\"B\",\"a\",\"b\"]"},
      {"admin_retraction_actors", "[\"x\",\"x\"]", "duplicate set member"},
      {"admin_retraction_actors", "[1]", "invalid type: integer `1`, expected a string"},
      {"kind_schema_map", "[[" + digest_text(9) + ",\"Selection\"],[" + digest_text(3) + ",\"Request\"]]",
       "\"kind_schema_map\":[[" + digest_text(3) + ",\"Request\"],[" + digest_text(9) + ",\"Selection\"]]"},
      {"kind_schema_map", "[]", "\"kind_schema_map\":[]"},
      {"kind_schema_map", "[[" + digest_text(3) + ",\"Request\"],[" + digest_text(3) + ",\"Request\"]]",
       "duplicate key in pair-encoded map"},
      {"kind_schema_map", "[[" + digest_text(3) + ",\"Request\"],[" + digest_text(3) + ",\"Plan\"]]",
       "duplicate key in pair-encoded map"},
      {"kind_schema_map", "{}", "invalid type: map, expected a sequence of unique [key, value] pairs"},
      {"kind_schema_map", "null", "invalid type: null, expected a sequence of unique [key, value] pairs"},
      {"kind_schema_map", "[\"x\"]", "invalid type: string \"x\", expected a [key, value] pair"},
      {"kind_schema_map", "[[" + digest_text(3) + "]]", "invalid length 1, expected a [key, value] pair"},
      {"kind_schema_map", "[[" + digest_text(3) + ",\"Plan\",\"Plan\"]]", "invalid length 3, expected a [key, value] pair"},
      {"kind_schema_map", "[[" + digest_text(3) + ",\"Plan\",tru]]", "invalid literal"},
      {"kind_schema_map", "[[[1,2],\"Plan\"]]", "invalid length 2, expected an array of 32 bytes"},
      {"kind_schema_map", "[[" + digest_text(256) + ",\"Plan\"]]", "invalid value: integer `256`, expected u8"},
      {"kind_schema_map", "[[" + digest_text(3) + ",\"plan\"]]", "unknown variant `plan`, expected one of " + kKindList},
      {"author_roles", "{\"z\":\"User\",\"a\":\"Verifier\"}", "\"author_roles\":{\"a\":\"Verifier\",\"z\":\"User\"}"},
      {"author_roles", "{}", "\"author_roles\":{}"},
      {"author_roles", "{\"a\":\"User\",\"a\":\"User\"}", "duplicate map key"},
      {"author_roles", "{\"a\":\"User\",\"\\u0061\":\"System\"}", "duplicate map key"},
      {"author_roles", "[]", "invalid type: sequence, expected a JSON object with unique keys"},
      {"author_roles", "{\"a\":\"user\"}",
       "unknown variant `user`, expected one of `User`, `Provider`, `System`, `Executor`, `Verifier`"},
      {"evidence_thresholds", "{\"Selection\":\"Inferred\",\"Request\":\"Verified\",\"Candidate\":\"Reported\"}",
       "\"evidence_thresholds\":{\"Candidate\":\"Reported\",\"Request\":\"Verified\",\"Selection\":\"Inferred\"}"},
      {"evidence_thresholds", "{\"Candidate\":\"Reported\",\"Candidate\":\"Assumed\"}", "duplicate map key"},
      {"evidence_thresholds", "{\"Bogus\":\"Reported\"}", "unknown variant `Bogus`, expected one of " + kKindList},
      {"evidence_thresholds", "{\"Candidate\":\"reported\"}",
       "unknown variant `reported`, expected one of `Deterministic`, `Verified`, `Reported`, `Inferred`, `Assumed`"},
      {"evidence_thresholds", "true", "invalid type: boolean `true`, expected a JSON object with unique keys"},
      {"author_keys", "{\"b\":[" + digest_text(7) + "," + digest_text(5) + "],\"a\":[]}",
       "\"author_keys\":{\"a\":[],\"b\":[" + digest_text(5) + "," + digest_text(7) + "]}"},
      {"author_keys", "{\"a\":[],\"a\":[]}", "duplicate author in author_keys"},
      {"author_keys", "{\"a\":[" + digest_text(5) + "," + digest_text(5) + "]}", "duplicate key for author"},
      {"author_keys", "[]", "invalid type: sequence, expected an actor-key object with unique actors and keys"},
      {"author_keys", "{\"a\":{}}", "invalid type: map, expected an actor-key object with unique actors and keys"},
      {"author_keys", "{\"a\":[[1]]}", "invalid length 1, expected an array of 32 bytes"},
      {"space", "null", "invalid type: null, expected an array of 32 bytes"},
      {"space", "[" + digest_text(0).substr(1, 61) + "]", "invalid length 31, expected an array of 32 bytes"},
  };
  // Each case parses independently, so a failing case doesn't stop the rest of the table from
  // being checked.
  for (const Case& c : cases) {
    const std::string text = with_member(c.member, c.value);
    auto r = parse_rules(text);
    if (!r) {
      // Every fault names the member it concerns; a fault of the JSON text itself also says where.
      std::string expected = c.expected + " in `" + c.member + "`";
      // Only the malformed literal is a fault in the JSON syntax itself. Its expected message gets
      // the position suffix from `testing::located`, computed at the offset of "tru]" within the
      // full text.
      if (c.expected == "invalid literal") expected += testing::located(text, text.find("tru]"));
      EXPECT_EQ(r.error().message, expected) << c.member << " = " << c.value;
      continue;
    }
    // A substring search is used so the other eight members, which stay at their required values,
    // need not be spelled out per case.
    const std::string canonical = canonical_rules(*r);
    EXPECT_NE(canonical.find(c.expected), std::string::npos)
        << c.member << " = " << c.value << "\nexpected to find " << c.expected << "\nin " << canonical;
  }
}

TEST(RulesParse, ObjectLevelFaults) {
  // All fifteen field names in declaration order, as the unknown-field message quotes them.
  const std::string fifteen =
      "`space`, `kind_schema_map`, `signature_required_kinds`, `author_keys`, `author_roles`, "
      "`admin_retraction_actors`, `allowed_summary_types`, `evidence_thresholds`, `max_context_records`, "
      "`min_binding`, `selection_requires_evaluation`, `reaffirmation_actors`, `max_considered`, "
      "`selection_requires_approval`, `reject_compromised_continuation`";
  Members missing_two = required_members();
  // Removed in document order max_context_records first; the message names the first in field order.
  std::rotate(missing_two.begin(), missing_two.begin() + 8, missing_two.end());
  missing_two.erase(missing_two.begin());
  missing_two.erase(std::find_if(missing_two.begin(), missing_two.end(), [](auto& p) { return p.first == "author_roles"; }));
  Members duplicated = required_members();
  duplicated.emplace_back("\\u0073pace", digest_text(0));  // an escaped name is the same name
  Members duplicated_default = required_members();
  // Both copies have the same value, and they must still be refused, so duplicate detection
  // doesn't depend on the values differing or on the field being optional.
  duplicated_default.emplace_back("max_considered", "1");
  duplicated_default.emplace_back("max_considered", "1");
  struct Case {
    std::string text;
    std::string message;
  };
  // Non-object top-level values name the expected struct, and unknown field names are matched
  // case-sensitively ("Space"). Trailing text is located at its first non-space character:
  // size()+1 skips the space before "x" or "{}", while a stray "}" sits at size() itself.
  const Case cases[] = {
      {"\"rules\"", "invalid type: string \"rules\", expected struct VerifierRules"},
      {"null", "invalid type: null, expected struct VerifierRules"},
      {"7", "invalid type: integer `7`, expected struct VerifierRules"},
      {"{}", "missing field `space`"},
      {with_member("space", ""), "missing field `space`"},
      {with_member("max_context_records", ""), "missing field `max_context_records`"},
      {object_text(missing_two), "missing field `author_roles`"},
      {object_text(duplicated), "duplicate field `space`"},
      {object_text(duplicated_default), "duplicate field `max_considered`"},
      {with_member("extra", "1"), "unknown field `extra`, expected one of " + fifteen},
      {with_member("Space", "1"), "unknown field `Space`, expected one of " + fifteen},
      {object_text(required_members()) + " x",
       "trailing characters" + testing::located(object_text(required_members()) + " x", object_text(required_members()).size() + 1)},
      {object_text(required_members()) + "}",
       "trailing characters" + testing::located(object_text(required_members()) + "}", object_text(required_members()).size())},
      {object_text(required_members()) + " {}",
       "trailing characters" + testing::located(object_text(required_members()) + " {}", object_text(required_members()).size() + 1)},
  };
  // Each case is reported with its input text, so a failure shows which document produced it.
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.message) << c.text;
}

// The rules may also be a JSON array of values in field order. Nine to fifteen elements are
// accepted, missing trailing elements take their defaults, and any other length is refused with
// the count.
TEST(RulesParse, PositionalForm) {
  std::vector<std::string> values;
  for (const auto& m : required_members()) values.push_back(m.second);
  // Joins the values with commas inside brackets, with no whitespace, mirroring `object_text`
  // without the names.
  auto array_of = [](const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
    return s + "]";
  };
  const auto object_form = parse_rules(object_text(required_members()));
  ASSERT_TRUE(object_form);

  auto nine = parse_rules(array_of(values));
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(*nine, *object_form) << "the positional form must give the same rules with the same defaults";

  std::vector<std::string> all = values;
  // The six optional values in field order: `min_binding`, `selection_requires_evaluation`,
  // `reaffirmation_actors`, `max_considered`, `selection_requires_approval` and
  // `reject_compromised_continuation`, each set away from its default.
  for (const char* v : {"\"manifest\"", "false", "[\"r\"]", "7", "true", "true"}) all.push_back(v);
  auto fifteen = parse_rules(array_of(all));
  ASSERT_TRUE(fifteen) << fifteen.error().message;
  EXPECT_EQ(fifteen->min_binding, BindingMode::Manifest);
  EXPECT_FALSE(fifteen->selection_requires_evaluation);
  EXPECT_EQ(fifteen->reaffirmation_actors, (std::set<std::string, std::less<>>{"r"}));
  EXPECT_EQ(fifteen->max_considered, 7u);
  EXPECT_TRUE(fifteen->selection_requires_approval);
  EXPECT_TRUE(fifteen->reject_compromised_continuation);

  // Twelve elements are the nine required values plus `min_binding`,
  // `selection_requires_evaluation` and `reaffirmation_actors`, so `max_considered` onward must
  // default.
  std::vector<std::string> twelve(all.begin(), all.begin() + 12);
  auto partial = parse_rules(array_of(twelve));
  ASSERT_TRUE(partial) << partial.error().message;
  EXPECT_EQ(partial->max_considered, 4096u) << "missing trailing elements take their defaults";
  EXPECT_EQ(partial->reaffirmation_actors.size(), 1u);

  // Eight elements fall one short of the required count. The sixteen- and seventeen-element texts
  // add a valid surplus value, while `bad_surplus` adds a malformed one. `null_default` shows that
  // null in an optional position is read as a value, not as absence.
  std::vector<std::string> eight(values.begin(), values.begin() + 8);
  std::vector<std::string> sixteen = all;
  sixteen.push_back("0");
  std::vector<std::string> seventeen = sixteen;
  seventeen.push_back("{\"a\":[1,2]}");
  std::vector<std::string> bad_surplus = sixteen;
  bad_surplus.push_back("[1,tru]");
  std::vector<std::string> null_default = values;
  null_default.push_back("null");
  struct Case {
    std::string text;
    std::string message;
  };
  // A syntax fault in a surplus element is reported with its location rather than as the length
  // fault, and without a member name, since the element belongs to no field.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct VerifierRules with 15 elements"},
      {array_of(eight), "invalid length 8, expected struct VerifierRules with 15 elements"},
      {array_of(sixteen), "invalid length 16, expected struct VerifierRules with 15 elements"},
      {array_of(seventeen), "invalid length 17, expected struct VerifierRules with 15 elements"},
      {array_of(bad_surplus), "invalid literal" + testing::located(array_of(bad_surplus), array_of(bad_surplus).find("tru]"))},
      {array_of(null_default), "invalid type: null, expected a string in `min_binding`"},
  };
  // Each positional case is reported with its text, as in the object-level table above.
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.message) << c.text;
}

// Fills every field with several entries inserted out of canonical order, then requires the typed
// writer to match `canonical_json` applied to the oracle, byte for byte.
TEST(RulesSerialise, CanonicalWriterAgreesWithTheJsonValue) {
  // Actor ids whose canonical order differs from their byte order (U+1F600 before U+FF61).
  const std::string emoji = "\xf0\x9f\x98\x80";
  const std::string halfwidth = "\xef\xbd\xa1";
  // The three boolean fields are left at their defaults, so the comparison also covers defaults
  // that were never assigned.
  VerifierRules r;
  r.space = filled(4);
  r.kind_schema_map = {{filled(9), RecordKind::Selection}, {filled(1), RecordKind::Request}};
  r.signature_required_kinds = {RecordKind::Selection, RecordKind::Request};
  r.author_keys = {{halfwidth, {filled(3), filled(2)}}, {emoji, {}}};
  r.author_roles = {{halfwidth, AuthorRole::User}, {emoji, AuthorRole::Executor}, {"a", AuthorRole::System}};
  r.admin_retraction_actors = {halfwidth, emoji};
  r.allowed_summary_types = {SummaryType::StateSnapshot, SummaryType::Procedure};
  r.evidence_thresholds = {{RecordKind::Request, EvidenceClass::Verified}, {RecordKind::Candidate, EvidenceClass::Assumed}};
  r.max_context_records = 4294967295u;
  r.min_binding = BindingMode::Manifest;
  r.reaffirmation_actors = {"q"};
  // `canonical_json` can refuse a value, so its result is checked before use.
  auto via_value = json::canonical_json(rules_to_json(r));
  ASSERT_TRUE(via_value);
  EXPECT_EQ(canonical_rules(r), *via_value);
  const std::string text = canonical_rules(r);
  // Compares the offsets of the two actor keys in the written text; `find` would return npos for a
  // missing key, and npos compares greater, so the check fails if the emoji key is absent.
  EXPECT_LT(text.find("\"" + emoji + "\":[]"), text.find("\"" + halfwidth + "\":[")) << "author_keys not in canonical order";
  EXPECT_LT(text.find("\"Candidate\":\"Assumed\""), text.find("\"Request\":\"Verified\""));
  // A rules object reads back as itself.
  auto back = parse_rules(text);
  ASSERT_TRUE(back) << back.error().message;
  // Round trip: the canonical text must parse back to rules equal field for field.
  EXPECT_EQ(*back, r);
  EXPECT_EQ(rules_hash(*back), rules_hash(r));
  // Confirms the oracle builds all 15 fields, so an equal writer output can't come from both sides
  // omitting the same field.
  EXPECT_EQ(rules_to_json(r).as_object().size(), 15u);
}

// Lookups on the required-member rules. A miss gives `std::nullopt` or a null pointer, and actor
// ids match case-sensitively, so "Agent" finds nothing.
TEST(RulesAccess, Lookups) {
  auto r = parse_rules(with_member("reaffirmation_actors", "[\"re\"]"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind_of_schema(filled(1)), RecordKind::Candidate);
  EXPECT_EQ(r->kind_of_schema(filled(2)), std::nullopt);
  EXPECT_TRUE(r->signature_required(RecordKind::Candidate));
  EXPECT_FALSE(r->signature_required(RecordKind::Request));
  // `keys_of` returns a pointer into the rules, which is asserted non-null before it is
  // dereferenced on the next line.
  ASSERT_NE(r->keys_of("agent"), nullptr);
  EXPECT_EQ(*r->keys_of("agent"), (std::set<Digest32>{filled(2)}));
  EXPECT_EQ(r->keys_of("Agent"), nullptr);
  EXPECT_EQ(r->role_of("agent"), AuthorRole::Provider);
  EXPECT_EQ(r->role_of("nobody"), std::nullopt);
  EXPECT_TRUE(r->is_admin_retraction_actor("admin"));
  EXPECT_FALSE(r->is_admin_retraction_actor("agent"));
  EXPECT_TRUE(r->is_reaffirmation_actor("re"));
  EXPECT_FALSE(r->is_reaffirmation_actor("admin"));
  EXPECT_TRUE(r->summary_type_allowed(SummaryType::Lesson));
  EXPECT_FALSE(r->summary_type_allowed(SummaryType::Pattern));
  EXPECT_EQ(r->evidence_threshold(RecordKind::Candidate), EvidenceClass::Reported);
  EXPECT_EQ(r->evidence_threshold(RecordKind::Selection), std::nullopt);
}

// The indices follow `required_members` order: 1 is `kind_schema_map`, 4 is `author_roles`, 5 is
// `admin_retraction_actors` and 8 is `max_context_records`. Empty maps, an admin without a role,
// and a zero record limit are all read without complaint.
TEST(RulesParse, NoSemanticValidation) {
  Members m = required_members();
  m[1].second = "[]";                // no schemas at all
  m[4].second = "{}";                // no roles
  m[5].second = "[\"stranger\"]";    // an admin with no role
  m[8].second = "0";
  EXPECT_EQ(parse_message(object_text(m)), "parsed");
}

// Reordering members, set members, map members or pairs never changes the rules hash.
TEST(RulesHash, InvariantUnderReordering) {
  // The fixed seed makes every shuffle, and so every text tried, the same on each run.
  std::mt19937 rng(20240611);
  // Four distinct digests, one of them the counting digest, so the pairs have a well-defined
  // digest order to sort into.
  const std::vector<std::string> pairs = {"[" + digest_text(5) + ",\"Request\"]", "[" + digest_text(3) + ",\"Candidate\"]",
                                          "[" + counting_digest_text() + ",\"Selection\"]", "[" + digest_text(200) + ",\"Plan\"]"};
  const std::vector<std::string> kinds = {"\"Evaluation\"", "\"Request\"", "\"Verdict\"", "\"Requirement\""};
  const std::vector<std::string> key_pairs = {"\"agent\":[" + digest_text(9) + "," + digest_text(8) + "," + digest_text(7) + "]",
                                              "\"eval\":[" + digest_text(1) + "]", "\"z\":[]"};
  const std::vector<std::string> roles = {"\"agent\":\"Provider\"", "\"eval\":\"Verifier\"", "\"user\":\"User\"",
                                          "\"\xf0\x9f\x98\x80\":\"System\"", "\"\xef\xbd\xa1\":\"Executor\""};
  // Includes ids that differ only in case and non-ASCII ids, and feeds the same list to both actor
  // sets.
  const std::vector<std::string> actors = {"\"agent\"", "\"Agent\"", "\"b\"", "\"\xf0\x9f\x98\x80\"", "\"\xef\xbd\xa1\""};
  const std::vector<std::string> summaries = {"\"Lesson\"", "\"Procedure\"", "\"StateSnapshot\""};
  const std::vector<std::string> thresholds = {"\"Selection\":\"Inferred\"", "\"Candidate\":\"Reported\"",
                                               "\"Request\":\"Assumed\""};
  // Takes the vector by value, so each call shuffles a fresh copy and the source lists stay in
  // their written order.
  auto shuffled = [&](std::vector<std::string> v, char open, char close) {
    std::shuffle(v.begin(), v.end(), rng);
    std::string s(1, open);
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
    return s + close;
  };
  // Twelve members, with the three booleans always left to their defaults. Both the member order
  // and the order inside every set, map and pair list are reshuffled on each call.
  auto text = [&]() {
    Members m = {
        {"space", digest_text(42)},
        {"kind_schema_map", shuffled(pairs, '[', ']')},
        {"signature_required_kinds", shuffled(kinds, '[', ']')},
        {"author_keys", shuffled(key_pairs, '{', '}')},
        {"author_roles", shuffled(roles, '{', '}')},
        {"admin_retraction_actors", shuffled(actors, '[', ']')},
        {"allowed_summary_types", shuffled(summaries, '[', ']')},
        {"evidence_thresholds", shuffled(thresholds, '{', '}')},
        {"max_context_records", "77"},
        {"reaffirmation_actors", shuffled(actors, '[', ']')},
        {"min_binding", "\"manifest\""},
        {"max_considered", "12"},
    };
    std::shuffle(m.begin(), m.end(), rng);
    return object_text(m);
  };
  const std::string first_text = text();
  auto first = parse_rules(first_text);
  ASSERT_TRUE(first) << first.error().message;
  const Digest32 expected = rules_hash(*first);
  // Counts distinct texts to prove the shuffles really varied. Of the 301 texts built, more than
  // 250 must be distinct.
  std::set<std::string> texts_seen{first_text};
  for (int i = 0; i < 300; ++i) {
    const std::string t = text();
    texts_seen.insert(t);
    auto r = parse_rules(t);
    ASSERT_TRUE(r) << r.error().message << "\n" << t;
    EXPECT_EQ(rules_hash(*r), expected) << t;
  }
  EXPECT_GT(texts_seen.size(), 250u) << "the orders tried were not varied";
  // Changing any one value does change it.
  auto other = parse_rules(with_member("space", digest_text(43)));
  ASSERT_TRUE(other);
  EXPECT_NE(rules_hash(*other), expected);
}

// The parse message is quoted after a fixed prefix.
TEST(RulesMessages, InvalidRules) { EXPECT_EQ(invalid_rules_message("missing field `space`"), "invalid rules JSON: missing field `space`"); }

// Mutated rules: each is refused with a message, or read into rules whose canonical form reads back
// as the same rules.
TEST(RulesParse, MutatedRules) {
  // A fixed seed for `testing::mutate`, so the 4000 mutated texts are the same on every run.
  std::mt19937_64 rng(3);
  // Nine required members with one entry per map or set and no optional members; it parses as
  // written.
  const std::string valid =
      R"({"space":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"kind_schema_map":[[[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"Request"]],"signature_required_kinds":["Candidate"],"author_keys":{"a":[[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]]},"author_roles":{"a":"User"},"admin_retraction_actors":[],"allowed_summary_types":["Lesson"],"evidence_thresholds":{"Request":"Reported"},"max_context_records":5})";
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = testing::mutate(valid, rng);
    auto rules = parse_rules(text);
    if (rules) {
      ++parsed;
      // Whatever a mutation lets through must have a canonical form that parses back to equal
      // rules. `ASSERT_TRUE` stops the test at the first canonical text that fails to parse.
      auto again = parse_rules(canonical_rules(*rules));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *rules) << text;
    }
  }
  // At least one mutated text must parse, so the round-trip check above actually ran.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace quillmar::verify

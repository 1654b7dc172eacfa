// Every receipt of the conformance corpus validates to the report the corpus expects for it, with
// the three built-in profiles requested: every member, profiles included, and every line of the
// text. A problem that starts with "unparseable receipt: " compares by that prefix only: the rest
// is the JSON reader's own wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/validation/validate.h"
#include "tests/cpp/test_support.h"

namespace quillmar::receipt {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;
using validation::validate_receipt;

// Both the report's problem member and the problem line of the text are compared only up to and
// including this prefix when they start with it.
constexpr std::string_view kUnparseable = "unparseable receipt: ";

// Digests appear in the corpus as lower-case hex strings, so every digest member is compared in
// that form.
std::string hex(const Digest32& d) { return crypto::to_lower_hex(d); }

// An id set becomes a JSON array of hex strings in the set's own iteration order, so the corpus
// must list ids in that same order.
JsonValue id_list(const verify::IdSet& ids) {
  json::JsonArray out;
  for (const Digest32& id : ids) out.emplace_back(hex(id));
  return out;
}

// One profile result in the corpus's form.
JsonValue profile_of(const receipt::ProfileResult& p) {
  // Clauses keep the order the profile result holds them in, so a reordering on either side fails
  // the comparison.
  json::JsonArray clauses;
  for (const receipt::ClauseResult& c : p.clauses) {
    clauses.emplace_back(json::JsonObject{{"id", c.id}, {"passed", c.passed}, {"detail", c.detail}});
  }
  // declaration_matches becomes null when the optional holds no value, and "met" is taken from
  // met() rather than from a stored field.
  return json::JsonObject{
      {"id", p.id},
      {"hash", hex(p.hash)},
      {"status", std::string(json::name(p.status))},
      {"declared", p.declared},
      {"declaration_matches", p.declaration_matches ? JsonValue(*p.declaration_matches) : JsonValue(nullptr)},
      {"met", p.met()},
      {"clauses", std::move(clauses)},
  };
}

// The report's members in the corpus's form, the text left out.
std::map<std::string, JsonValue> members_of(const Report& r) {
  // Each restoration becomes a member keyed by the restored id's hex, and its value lists the ids
  // that restored it.
  json::JsonObject restorations;
  for (const auto& [restored, by] : r.standing.restorations) restorations.emplace_back(hex(restored), id_list(by));
  json::JsonArray profiles;
  for (const receipt::ProfileResult& p : r.profiles) profiles.push_back(profile_of(p));
  // This is a std::map, so the test walks members in key order ("checked_records" first, "tainted"
  // last). A member that the expected report holds but this list lacks is never compared.
  return {
      {"profiles", std::move(profiles)},
      {"status", std::string(lower_name(r.status))},
      {"reason", r.reason ? JsonValue(std::string(json::name(*r.reason))) : JsonValue(nullptr)},
      {"problem", r.problem ? JsonValue(*r.problem) : JsonValue(nullptr)},
      {"spec_version", r.spec_version},
      {"record_count", r.record_count},
      {"checked_records", r.checked_records},
      {"last_time", r.last_time},
      {"head_hash", hex(r.head_hash)},
      {"rules_hash", hex(r.rules_hash)},
      {"retracted", id_list(r.retracted)},
      {"tainted", id_list(r.tainted)},
      {"standing", json::JsonObject{{"compromised", id_list(r.standing.compromised)},
                                    {"unsound", id_list(r.standing.unsound)},
                                    {"restorations", std::move(restorations)}}},
  };
}

// Renders a value for a failure message. If the value has no canonical form, the error message is
// shown in angle brackets instead, so the failure still prints.
std::string show(const JsonValue& v) {
  auto text = json::canonical_json(v);
  return text ? *text : "<" + text.error().message + ">";
}

// True only when both sides are strings carrying the prefix. For example, "unparseable receipt: x"
// against "unparseable receipt: y" counts as equal, but a null on either side does not.
bool unparseable_alike(const JsonValue& expected, const JsonValue& actual) {
  return expected.type() == JsonValue::Type::String && actual.type() == JsonValue::Type::String &&
         expected.as_string().starts_with(kUnparseable) && actual.as_string().starts_with(kUnparseable);
}

// The lines of a text rendering; a problem line about an unparseable receipt is cut after the
// prefix.
std::vector<std::string> text_lines(std::string_view text) {
  // Splitting keeps each line's '\n', so "a\nb" gives "a\n" and "b", and a missing final newline
  // still shows as a difference. Empty text gives no lines.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    std::string line(text.substr(at, last ? std::string_view::npos : end + 1 - at));
    // The padding after the label must match render_text's column exactly, or the cut never
    // applies.
    const std::string problem = "problem:         " + std::string(kUnparseable);
    // The cut line always ends in "\n", even when the original was the last line without one. Both
    // sides are treated alike.
    if (line.starts_with(problem)) line = problem + "...\n";
    lines.push_back(std::move(line));
    if (last) break;
    at = end + 1;
  }
  return lines;
}

// The suite is parameterised by corpus name, and each name maps to name.receipt.json and
// name.expected.json in corpus_dir().
class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, ValidatesToTheExpectedReport) {
  const std::string& name = GetParam();
  const std::string bytes = testing::read_file(testing::corpus_dir() / (name + ".receipt.json"));
  auto expected = json::parse_json(testing::read_file(testing::corpus_dir() / (name + ".expected.json")));
  ASSERT_TRUE(expected) << name << ": expected report does not read: " << expected.error().message;

  // The expected file itself names the profiles to request, so the validator is asked for exactly
  // what the corpus was made with.
  std::vector<std::string> requested;
  const JsonValue* require = expected->find("require_profile");
  ASSERT_TRUE(require && require->type() == JsonValue::Type::Array) << name;
  for (const JsonValue& id : require->as_array()) requested.push_back(id.as_string());

  const Report report = validate_receipt(bytes, ReceiptLimits{}, requested);

  for (const auto& [member, actual] : members_of(report)) {
    const JsonValue* want = expected->find(member);
    ASSERT_NE(want, nullptr) << name << ": the expected report has no " << member;
    // A member missing from the expected report stops the whole case through ASSERT. Differing
    // values only add failures, and the loop goes on.
    if (*want == actual || unparseable_alike(*want, actual)) continue;
    // Per-profile messages are given only when the counts match. Otherwise the general failure
    // below reports the whole list.
    if (member == "profiles" && want->type() == JsonValue::Type::Array &&
        want->as_array().size() == actual.as_array().size()) {
      // One profile at a time: the whole list is too long to spot a differing clause in.
      for (size_t i = 0; i < actual.as_array().size(); ++i) {
        const JsonValue& got = actual.as_array()[i];
        if (got == want->as_array()[i]) continue;
        ADD_FAILURE() << name << ": profile " << i << " is " << show(got) << ", expected " << show(want->as_array()[i]);
      }
      continue;
    }
    ADD_FAILURE() << name << ": " << member << " is " << show(actual) << ", expected " << show(*want);
  }

  const JsonValue* text = expected->find("text");
  ASSERT_TRUE(text && text->type() == JsonValue::Type::String) << name;
  const std::vector<std::string> want_lines = text_lines(text->as_string());
  const std::vector<std::string> got_lines = text_lines(render_text(report));
  // The full rendering is printed on failure, since the per-line vectors alone do not show where
  // lines shifted.
  EXPECT_EQ(got_lines, want_lines) << name << ": text differs\n" << render_text(report);
}

// Test names are the receipt names, which hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, Conformance, ::testing::ValuesIn(testing::corpus_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Guards against an empty or misplaced corpus, which would leave the parameterised suite with no
// cases to run.
TEST(ConformanceCorpus, IsPresentAndEveryReceiptHasAnExpectedReport) {
  const std::vector<std::string> names = testing::corpus_names();
  // The floor of 170 catches a corpus that is missing or only partly present, and the message
  // names the directory that was searched.
  EXPECT_GE(names.size(), 170u) << "corpus missing from " << testing::corpus_dir();
  for (const std::string& name : names) {
    // Every listed receipt needs its expected report beside it, and a missing one is named here by
    // receipt.
    EXPECT_TRUE(fs::exists(testing::corpus_dir() / (name + ".expected.json"))) << name;
  }
}

}  // namespace
}  // namespace quillmar::receipt

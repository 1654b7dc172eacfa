// The JSON form of a report: every conformance receipt's report in that form equals the corpus's
// expected report member for member and in the corpus's member order, and the members a corpus
// report leaves empty (restorations, counters past the canonical number range) are written as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/json/json_value.h"
#include "core/receipt/report_json.h"
#include "core/validation/validate.h"
#include "tests/cpp/test_support.h"

namespace quillmar::receipt {
namespace {

using validation::validate_receipt;

namespace fs = std::filesystem;
using json::JsonValue;

// The same prefix is used for the problem member and for the problem line inside the text member,
// so both checks in `same` agree on where the fixed part ends.
constexpr std::string_view kUnparseable = "unparseable receipt: ";

// Renders a value for failure messages. If canonical_json fails, the error message is shown in
// angle brackets instead, so a message is always produced.
std::string show(const JsonValue& v) {
  auto text = json::canonical_json(v);
  return text ? *text : "<" + text.error().message + ">";
}

// Only the prefix of an unparseable-receipt problem is fixed; the rest is the JSON reader's.
bool same(std::string_view member, const JsonValue& want, const JsonValue& got) {
  // Most members are settled by exact equality. The two string cases below are tried only when
  // that fails, and any other mismatch returns false.
  if (want == got) return true;
  // For example, a wanted "unparseable receipt: expected ','" and a got "unparseable receipt:
  // trailing characters" pass because both start with the prefix. A got string without the prefix
  // fails.
  if (member == "problem" && want.type() == JsonValue::Type::String && got.type() == JsonValue::Type::String) {
    return want.as_string().starts_with(kUnparseable) && got.as_string().starts_with(kUnparseable);
  }
  if (member == "text" && want.type() == JsonValue::Type::String && got.type() == JsonValue::Type::String) {
    // The problem line alone differs, after the same prefix.
    const std::string line = "problem:         " + std::string(kUnparseable);
    const auto cut = [&](const std::string& text) {
      const size_t at = text.find(line);
      if (at == std::string::npos) return text;
      // Removes the problem line from its start up to its line feed and keeps that line feed, so
      // the lines around it still compare. Text without a problem line is compared whole.
      return text.substr(0, at) + text.substr(text.find('\n', at));
    };
    return cut(want.as_string()) == cut(got.as_string());
  }
  return false;
}

// Each instance is one corpus name, read from the corpus directory as <name>.receipt.json and
// <name>.expected.json.
class ReportJsonCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ReportJsonCorpus, IsTheExpectedReportInItsOrder) {
  const std::string& name = GetParam();
  auto want = json::parse_json(testing::read_file(testing::corpus_dir() / (name + ".expected.json")));
  ASSERT_TRUE(want) << name;
  std::vector<std::string> requested;
  // The profiles to require are taken from the expected report's require_profile member, so the
  // report is written for the same request the corpus recorded. This expects that member to be an
  // array of strings.
  for (const JsonValue& id : want->find("require_profile")->as_array()) requested.push_back(id.as_string());

  // validate_receipt gets the receipt text, an empty second argument and the requested ids.
  // report_json is given the ids as well so that it writes them back.
  const std::string text =
      report_json(validate_receipt(testing::read_file(testing::corpus_dir() / (name + ".receipt.json")), {}, requested), requested);
  auto got = json::parse_json(text);
  ASSERT_TRUE(got) << name << ": not JSON: " << got.error().message << "\n" << text;
  // A report is a single line, so any line feeds in the text member must appear escaped inside its
  // string.
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line a report";

  const json::JsonObject& want_members = want->as_object();
  const json::JsonObject& got_members = got->as_object();
  // The counts are compared first so that got_members[i] stays in range in the loop.
  ASSERT_EQ(got_members.size(), want_members.size()) << name << ": " << text;
  for (size_t i = 0; i < want_members.size(); ++i) {
    const auto& [key, value] = want_members[i];
    // Keys are compared position by position, so the right members in another order fail here.
    // ASSERT stops at the first misplaced key, since every later key would be shifted too.
    ASSERT_EQ(got_members[i].first, key) << name << ": member " << i;
    EXPECT_TRUE(same(key, value, got_members[i].second))
        << name << ": " << key << " is " << show(got_members[i].second) << ", expected " << show(value);
  }
}

// Each instance is named by its corpus name.
INSTANTIATE_TEST_SUITE_P(Corpus, ReportJsonCorpus, ::testing::ValuesIn(testing::corpus_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Builds a digest with every byte equal to b, which gives distinct ids that are easy to read.
Digest32 filled(uint8_t b) {
  Digest32 d;
  d.fill(b);
  return d;
}

TEST(ReportJson, WritesRestorationsAsAnObjectOfIdLists) {
  Report r;
  r.status = ReportStatus::Tainted;
  // The same selection is both unsound and a key of restorations. Its ids are added 9 first, then
  // 7.
  r.standing.unsound.insert(filled(2));
  r.standing.restorations[filled(2)].insert(filled(9));
  r.standing.restorations[filled(2)].insert(filled(7));
  auto got = json::parse_json(report_json(r, {}));
  ASSERT_TRUE(got);
  const JsonValue& restorations = *got->find("standing")->find("restorations");
  // Restoration keys are the lowercase hex of the digest.
  const std::string restored = crypto::to_lower_hex(filled(2));
  ASSERT_NE(restorations.find(restored), nullptr) << show(restorations);
  // Ids in ascending order, whatever order they were added in.
  EXPECT_EQ(*restorations.find(restored),
            JsonValue(json::JsonArray{crypto::to_lower_hex(filled(7)), crypto::to_lower_hex(filled(9))}));
}

TEST(ReportJson, WritesCountersPastTheCanonicalRangeAsTheyAre) {
  Report r;
  r.last_time = UINT64_MAX;
  // 2^53 + 1 = 9007199254740993 is the smallest positive integer a double cannot hold, so a value
  // rounded through a double would show up here. UINT64_MAX is 18446744073709551615.
  r.record_count = (uint64_t{1} << 53) + 1;
  const std::string text = report_json(r, {});
  // The raw text is searched, so every digit is checked as written. The trailing comma shows
  // another member follows.
  EXPECT_NE(text.find("\"last_time\":18446744073709551615,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"record_count\":9007199254740993,"), std::string::npos) << text;
}

TEST(ReportJson, EscapesTextAndWritesAbsentValuesAsNull) {
  Report r;
  // A quote, a line feed and the control byte 0x01 must each be escaped for the output to stay
  // JSON. Parsing the output back must give the same bytes.
  r.spec_version = "0.4\"\n\x01";
  const std::vector<std::string> requested = {"a\"b"};
  auto got = json::parse_json(report_json(r, requested));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->find("spec_version")->as_string(), r.spec_version);
  // A default Report has no reason and no problem. Both are written as null rather than left out.
  EXPECT_EQ(got->find("reason")->type(), JsonValue::Type::Null);
  EXPECT_EQ(got->find("problem")->type(), JsonValue::Type::Null);
  EXPECT_EQ(*got->find("require_profile"), JsonValue(json::JsonArray{"a\"b"}));
  // The text member holds render_text's output for the same report.
  EXPECT_EQ(got->find("text")->as_string(), render_text(r));
}

}  // namespace
}  // namespace quillmar::receipt

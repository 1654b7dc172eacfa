/*
 * Tests how receipts are exported, serialized and read back. small_rules and small_receipt build
 * one fixed receipt from two sample records. serialized and replaced record a failure without
 * stopping the test, so each case can go on to compare texts. The export test checks the version
 * text and the copied records and rules. The serialize tests check the canonical member order, and
 * that the output matches an independent canonicalisation. The read tests check round trips,
 * non-canonical layouts that are still accepted, a list of refused shapes with their error code
 * and message part, and the nesting limit.
 */
#include "core/receipt/receipt.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/json_value.h"
#include "core/model/schema.h"
#include "tests/cpp/test_support.h"

namespace quillmar::receipt {
namespace {

using model::Record;
using testing::filled;

// Fixed rules that several tests share; Export compares a receipt's rules against a second call,
// so this must build the same value every time.
verify::VerifierRules small_rules() {
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  rules.kind_schema_map[model::schema_id("quillmar.candidate.v1")] = model::RecordKind::Candidate;
  rules.author_roles["agent"] = model::AuthorRole::Provider;
  rules.max_context_records = 200;
  return rules;
}

// Two sample records, the second signed; after export the second record's time is set to 4, so the
// tested receipt is not exactly what export_receipt produced.
Receipt small_receipt() {
  Receipt r = export_receipt(std::vector<Record>{testing::sample_record(false), testing::sample_record(true)},
                             small_rules());
  r.records[1].time = 4;
  return r;
}

// On failure this records a non-fatal failure and returns an empty string, so the caller keeps
// running and its own comparisons fail against empty text.
std::string serialized(const Receipt& r) {
  auto bytes = serialize_receipt(r);
  EXPECT_TRUE(bytes) << bytes.error().message;
  return bytes ? *bytes : std::string();
}

// `text` with its first `from` replaced by `to`; the test fails if `from` is not there.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // When `from` is absent the text comes back unchanged; the failed expectation is what stops such
  // a case from quietly testing the good text.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Export adds no profiles and keeps the records in the order given.
TEST(Export, CopiesRecordsAndRulesDeclaringTheCurrentVersion) {
  const std::vector<Record> log = {testing::sample_record(false), testing::sample_record(true)};
  const Receipt r = export_receipt(log, small_rules());
  EXPECT_EQ(r.spec_version, "0.4");
  EXPECT_TRUE(r.profiles.empty());
  EXPECT_EQ(r.records, log);
  EXPECT_EQ(r.rules, small_rules());
}

// Canonical member order sorts names, so "profiles" < "records" < "rules" < "spec_version"; with
// no profiles the text must open on records and close on spec_version.
TEST(Serialize, WithoutProfilesStartsWithRecordsAndHasNoProfilesMember) {
  const std::string bytes = serialized(small_receipt());
  EXPECT_TRUE(bytes.starts_with("{\"records\":[{\"author\":")) << bytes.substr(0, 40);
  EXPECT_EQ(bytes.find("\"profiles\""), std::string::npos);
  EXPECT_TRUE(bytes.ends_with(",\"spec_version\":\"0.4\"}"));
}

// With one profile, "profiles" sorts first, and inside a profile "hash" < "id" < "version"; the
// hash is written as an array of byte numbers, here filled(9).
TEST(Serialize, EqualsTheCanonicalFormOfTheParsedDocument) {
  Receipt r = small_receipt();
  r.profiles.push_back({"quillmar-core-v1", 1, filled(9)});
  const std::string bytes = serialized(r);
  // An independent canonicalisation of the same text: the owned JSON tree and its canonical writer.
  auto tree = json::parse_json(bytes);
  ASSERT_TRUE(tree) << tree.error().message;
  auto canonical = json::canonical_json(*tree);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, bytes);
  EXPECT_TRUE(bytes.starts_with("{\"profiles\":[{\"hash\":[9,9,")) << bytes.substr(0, 40);
  EXPECT_NE(bytes.find("],\"id\":\"quillmar-core-v1\",\"version\":1}],\"records\":["), std::string::npos);
}

TEST(Serialize, ValueWithoutCanonicalFormFailsWithTheWriterMessage) {
  Receipt r = small_receipt();
  // 2^53 is the first integer past the I-JSON safe range, so serializing fails with NotCanonical;
  // 2^53 − 1 one line below still serializes.
  r.records[0].time = 9007199254740992;  // 2^53: beyond the safe range
  auto bytes = serialize_receipt(r);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, ErrorCode::NotCanonical);
  EXPECT_EQ(bytes.error().message,
            "cannot serialize receipt: integer 9007199254740992 exceeds the I-JSON safe range required by JCS");
  r.records[0].time = 9007199254740991;
  EXPECT_TRUE(serialize_receipt(r));
}

TEST(RoundTrip, ReadGivesBackEveryFieldAndTheSameBytes) {
  // The second pass adds a profile version of 4294967295, the largest that reads back (4294967296
  // is refused below), and hash bytes of 255.
  for (bool with_profiles : {false, true}) {
    Receipt r = small_receipt();
    if (with_profiles) {
      r.profiles = {{"quillmar-core-v1", 1, filled(1)}, {"x", 4294967295u, filled(255)}};
    }
    const std::string bytes = serialized(r);
    auto back = read_receipt(bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, r);
    EXPECT_EQ(serialized(*back), bytes);
  }
}

// An empty log still serializes to `"records":[]` followed by rules, and reads back equal.
TEST(RoundTrip, EmptyLogExportsAndReadsBack) {
  const Receipt r = export_receipt({}, small_rules());
  const std::string bytes = serialized(r);
  EXPECT_TRUE(bytes.starts_with("{\"records\":[],\"rules\":{"));
  auto back = read_receipt(bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
}

// Texts that are not canonical but are receipts all the same, each read to the same receipt.
TEST(Read, AcceptsFreeOrderWhitespaceAndEmptyProfiles) {
  const Receipt r = small_receipt();
  const std::string canonical = serialized(r);
  // Without profiles the first '[' in the canonical text opens the records array, so this cuts the
  // array text up to ",\"rules\":"; the 8 skipped below is the length of "\"rules\":".
  const std::string records = canonical.substr(canonical.find('['), canonical.find(",\"rules\":") - canonical.find('['));
  const std::string rules = canonical.substr(canonical.find("\"rules\":") + 8,
                                             canonical.find(",\"spec_version\"") - canonical.find("\"rules\":") - 8);
  // Reordered members with surrounding whitespace, an empty profiles array listed first, and an
  // empty profiles array holding a space: each must read to r and re-serialize to the canonical
  // bytes, so an empty profiles array reads the same as none.
  const std::vector<std::string> texts = {
      " \t\r\n{ \"spec_version\" : \"0.4\" ,\n\"rules\":" + rules + ", \"records\" :" + records + " } \n\t\r ",
      "{\"profiles\":[],\"spec_version\":\"0.4\",\"rules\":" + rules + ",\"records\":" + records + "}",
      "{\"records\":" + records + ",\"profiles\":[ ],\"rules\":" + rules + ",\"spec_version\":\"0.4\"}\n",
  };
  for (const std::string& text : texts) {
    auto back = read_receipt(text);
    ASSERT_TRUE(back) << back.error().message << "\n" << text.substr(0, 80);
    EXPECT_EQ(*back, r);
    EXPECT_EQ(serialized(*back), canonical);
  }
}

TEST(Read, AcceptsAnyVersionTextAndLeavesRecordsAsWritten) {
  // filled(7) stands in for an id that was not derived from the record, and it must read back as
  // written.
  Receipt r = small_receipt();
  // A record whose id does not match its content is read as written: ids are replay's concern.
  r.records[0].id = filled(7);
  const std::string text =
      replaced(serialized(r), "\"spec_version\":\"0.4\"", "\"spec_version\":\"9.9-\\u00e9\"");
  auto back = read_receipt(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->spec_version, "9.9-\xc3\xa9");
  EXPECT_EQ(back->records, r.records);
}

// message_part is matched as a substring of the error message, so the check does not depend on the
// reader's full wording.
struct Refused {
  const char* fault;
  std::string text;
  const char* message_part;  // the reader's wording is free; this part names the fault
};

// Gives `depth` opening brackets then as many closing ones, e.g. 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Read, RefusesEveryMalformedOrUnexpectedShape) {
  const std::string good = serialized(small_receipt());
  Receipt with_profile = small_receipt();
  with_profile.profiles = {{"p", 1, filled(3)}};
  const std::string declared = serialized(with_profile);
  // `declared` holds one profile with hash filled(3), so the profile cases have members to edit;
  // dropping one "3," leaves a 31-byte hash.
  const std::vector<Refused> cases = {
      {"empty input", "", "EOF"},
      {"not an object", "[]", "invalid type: sequence, expected struct Receipt"},
      {"extra top-level member", replaced(good, "{\"records\"", "{\"extra\":1,\"records\""), "unknown field `extra`"},
      {"misspelled member", replaced(good, "\"records\":", "\"recordz\":"), "unknown field `recordz`"},
      {"missing records", "{" + good.substr(good.find("\"rules\":")), "missing field `records`"},
      {"missing spec_version", replaced(good, ",\"spec_version\":\"0.4\"", ""), "missing field `spec_version`"},
      {"repeated member", replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"0.4\",\"spec_version\":\"0.4\""),
       "duplicate field `spec_version`"},
      {"repeated member spelled with an escape",
       replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"0.4\",\"spec_\\u0076ersion\":\"0.4\""),
       "duplicate field `spec_version`"},
      {"profiles null", replaced(good, "{\"records\"", "{\"profiles\":null,\"records\""), "invalid type: null"},
      {"profiles an object", replaced(good, "{\"records\"", "{\"profiles\":{},\"records\""), "invalid type: map"},
      {"profile without version", replaced(declared, ",\"version\":1", ""), "missing field `version`"},
      {"profile with an extra member", replaced(declared, "\"version\":1", "\"version\":1,\"note\":\"\""),
       "unknown field `note`"},
      {"profile id twice", replaced(declared, "\"id\":\"p\"", "\"id\":\"p\",\"id\":\"p\""), "duplicate field `id`"},
      {"profile version beyond 32 bits", replaced(declared, "\"version\":1", "\"version\":4294967296"), "4294967296"},
      {"profile version negative", replaced(declared, "\"version\":1", "\"version\":-1"), "-1"},
      {"profile hash of 31 bytes", replaced(declared, "\"hash\":[3,3,", "\"hash\":[3,"), "invalid length 31"},
      {"profile hash as hex text", replaced(declared, "\"hash\":[3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3]", "\"hash\":\"03\""),
       "invalid type: string"},
      {"repeated member in rules", replaced(good, "\"max_considered\":4096", "\"max_considered\":4096,\"max_considered\":4096"),
       "duplicate field `max_considered`"},
      {"unknown member in rules", replaced(good, "\"max_considered\":4096", "\"max_considered\":4096,\"unknown\":0"),
       "unknown field `unknown`"},
      {"repeated member in a record", replaced(good, "\"evidence\":\"Reported\"", "\"evidence\":\"Reported\",\"evidence\":\"Reported\""),
       "duplicate field `evidence`"},
      {"repeated member in an author", replaced(good, "\"author\":{\"id\":\"agent\"", "\"author\":{\"id\":\"agent\",\"id\":\"agent\""),
       "duplicate field `id`"},
      {"repeated member in a ref", replaced(good, "\"type\":\"Cause\"", "\"type\":\"Cause\",\"type\":\"Cause\""),
       "duplicate field `type`"},
      {"kind in lower case", replaced(good, "\"kind\":\"Candidate\"", "\"kind\":\"candidate\""), "unknown variant `candidate`"},
      {"record time fractional", replaced(good, "\"time\":3", "\"time\":3.0"), "floating point `3.0`"},
      {"payload byte 256", replaced(good, "\"data\":[123", "\"data\":[256"), "256"},
      {"trailing garbage", good + "x", "trailing"},
      {"trailing second document", good + " {}", "trailing"},
      {"trailing NUL byte", good + std::string(1, '\0'), "trailing"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "byte-order mark"},
      {"lone high surrogate", replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"\\ud800\""), "unicode"},
      {"lone low surrogate", replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"\\udc00x\""), "unicode"},
      {"high surrogate before a non-surrogate", replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"\\ud83d\\u0041\""),
       "unicode"},
      {"invalid UTF-8", replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"\xff\""), "UTF-8"},
      {"truncated", good.substr(0, good.size() / 2), ""},
  };
  // Every case must fail with Malformed. The truncated case has an empty part, which find matches
  // at position 0, so any message passes.
  for (const Refused& c : cases) {
    auto r = read_receipt(c.text);
    ASSERT_FALSE(r) << c.fault;
    EXPECT_EQ(r.error().code, ErrorCode::Malformed) << c.fault;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.fault << ": " << r.error().message;
  }
  // A surrogate pair is one character, not a fault.
  auto pair = read_receipt(replaced(good, "\"spec_version\":\"0.4\"", "\"spec_version\":\"\\ud83d\\ude00\""));
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->spec_version, "\xF0\x9F\x98\x80");
}

// The document's own object is the first level: 128 nested containers are read, 129 are refused.
// The only place a receipt nests freely is an extra element of a kind_schema_map pair (refused
// for its length once read), so the depth there tells the two apart.
TEST(Read, NestingOf128IsReadAnd129Refused) {
  const std::string good = serialized(small_receipt());
  // The end of the only kind_schema_map pair from small_rules; the nested arrays are inserted as a
  // third element of that pair.
  const std::string kind = "\"Candidate\"]";
  // receipt(1) > rules(2) > kind_schema_map(3) > pair(4) > the extra element's arrays (5...).
  auto with_extra = [&](int arrays) { return replaced(good, kind, "\"Candidate\"," + nested_arrays(arrays) + "]"); };
  // 124 arrays fill levels 5 to 128, so parsing succeeds and the pair is refused only for having 3
  // elements.
  auto at_limit = read_receipt(with_extra(124));
  ASSERT_FALSE(at_limit);
  EXPECT_NE(at_limit.error().message.find("invalid length 3"), std::string::npos) << at_limit.error().message;
  // One array more reaches level 129 and must be refused by the depth check before the length
  // check.
  auto beyond = read_receipt(with_extra(125));
  ASSERT_FALSE(beyond);
  EXPECT_NE(beyond.error().message.find("recursion limit"), std::string::npos) << beyond.error().message;
  // 5000 levels must also be refused.
  auto far_beyond = read_receipt(with_extra(5000));
  ASSERT_FALSE(far_beyond);
}

}  // namespace
}  // namespace quillmar::receipt

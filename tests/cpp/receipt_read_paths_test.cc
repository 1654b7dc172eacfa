#include "core/receipt/receipt_read_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/schema.h"
#include "core/receipt/receipt.h"
#include "tests/cpp/test_support.h"

namespace quillmar::receipt {
namespace {

using model::Record;

// `text` followed by padding of quotes and brackets: what lies past the end must not matter.
struct Padded {
  explicit Padded(std::string_view text) : bytes(std::string(text) + std::string(json::kReadPadding, '"')) {
    for (size_t i = text.size(); i < bytes.size(); i += 2) bytes[i] = ']';
    size = text.size();
  }
  json::PaddedText text() const { return {std::string_view(bytes.data(), size)}; }
  std::string bytes;
  size_t size;
};

// Reading by records gives a receipt only when reading the whole document gives the same one, and
// read_receipt answers exactly as the whole reading does, receipt or message. Returns whether the
// records were read one at a time.
bool expect_paths_agree(const std::string& text) {
  const Padded padded(text);
  const auto whole = read_receipt_whole(padded.text());
  const auto by_records = read_receipt_by_records(padded.text());
  if (by_records) {
    EXPECT_TRUE(whole) << "read by records, refused whole: " << whole.error().message << "\n" << text;
    if (whole) {
      EXPECT_EQ(*by_records, *whole) << text;
    }
  }
  if (!text.starts_with("\xEF\xBB\xBF")) {  // read_receipt refuses a byte-order mark first, in its own words
    for (const auto& read : {read_receipt(text), read_receipt(padded.text())}) {
      EXPECT_EQ(read.has_value(), whole.has_value()) << text;
      if (read && whole) {
        EXPECT_EQ(*read, *whole);
      } else if (!read && !whole) {
        EXPECT_EQ(read.error().message, whole.error().message) << text;
      }
    }
  }
  return by_records.has_value();
}

// Three records, one signed, one whose author id holds the brackets, quotes and escapes a scan of
// the text must step over, and two declared profiles before them.
std::string small_receipt() {
  // Reading applies no rules: any will do.
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  rules.author_roles["agent"] = model::AuthorRole::Provider;
  Receipt r = export_receipt(std::vector<Record>{testing::sample_record(false), testing::sample_record(true),
                                                 testing::sample_record(false)},
                             rules);
  r.records[2].author.id = "a\"]},{\"records\":[\\\x01";
  r.profiles = {{"quillmar-core-v1", 1, testing::filled(3)}, {"x", 2, testing::filled(4)}};
  auto bytes = serialize_receipt(r);
  EXPECT_TRUE(bytes) << bytes.error().message;
  return bytes ? *bytes : std::string();
}

// `text` with every `from` replaced by `to`.
std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReceiptReadPaths, ReadsWellFormedLayoutsByRecords) {
  const std::string canonical = small_receipt();
  const std::string spaced = replaced_all(replaced_all(replaced_all(canonical, "},{\"author", "} ,\n\t{\"author"),
                                                       ":[", " : [ "),
                                          "}]", "}\r\n]");
  // The records member last, as a writer that orders members otherwise may put it.
  const size_t records_at = canonical.find(",\"records\":");
  const size_t rules_at = canonical.find(",\"rules\":");
  ASSERT_NE(records_at, std::string::npos);
  ASSERT_NE(rules_at, std::string::npos);
  const std::string records_last = canonical.substr(0, records_at) +
                                   canonical.substr(rules_at, canonical.size() - 1 - rules_at) +
                                   canonical.substr(records_at, rules_at - records_at) + "}";
  const std::string no_records = replaced_all(canonical, canonical.substr(records_at + 12, rules_at - records_at - 13), "");
  for (const std::string& text : {canonical, spaced, records_last, no_records}) {
    EXPECT_TRUE(expect_paths_agree(text)) << text;
    auto read = read_receipt(text);
    ASSERT_TRUE(read) << read.error().message << "\n" << text;
  }
  EXPECT_EQ(read_receipt(canonical)->records.size(), 3u);
  EXPECT_EQ(read_receipt(no_records)->records.size(), 0u);
}

// The records vector is sized from the length of the first records read. Arrays of every length
// around that point, and records whose length changes after it (shorter: more records than the
// estimate; longer: fewer), read in full and in order, also with a record that the general reader
// takes over.
TEST(ReceiptReadPaths, ReadsArraysWhateverTheirFirstRecordsPromise) {
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  const struct {
    size_t count;
    size_t first_author, later_author;  // author id lengths before and after record 40
  } cases[] = {
      {1, 8, 8},       {31, 8, 8},     {32, 8, 8},      {33, 8, 8},     {40, 300, 8},
      {41, 300, 8},    {300, 2000, 1}, {300, 1, 2000},  {1000, 1, 1},
  };
  for (const auto& c : cases) {
    for (const bool spaced : {false, true}) {
      std::vector<Record> records;
      for (size_t i = 0; i < c.count; ++i) {
        Record r = testing::sample_record(i % 3 == 0);
        r.time = i + 1;
        r.author.id = std::string(i < 40 ? c.first_author : c.later_author, static_cast<char>('a' + i % 26));
        records.push_back(std::move(r));
      }
      auto bytes = serialize_receipt(export_receipt(records, rules));
      ASSERT_TRUE(bytes) << bytes.error().message;
      std::string text = *bytes;
      if (spaced) {  // the last record spelled with spaces: read by the general reader
        const size_t last = text.rfind("{\"author\"");
        ASSERT_NE(last, std::string::npos);
        text.insert(last + 1, " ");
      }
      EXPECT_TRUE(expect_paths_agree(text)) << c.count << " records";
      const auto read = read_receipt(text);
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_EQ(read->records.size(), c.count);
      // The room reserved never exceeds what the text could spell in records of the shortest kind.
      EXPECT_LE(read->records.capacity(), std::max<size_t>(2 * c.count, text.size() / 256 * 17 / 16 + 1));
      for (size_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(read->records[i], records[i]) << "record " << i << " of " << c.count;
      }
    }
  }
}

TEST(ReceiptReadPaths, LeavesOtherLayoutsAndFaultsToTheWholeReading) {
  const std::string canonical = small_receipt();
  const struct {
    std::string from, to;
    bool whole_reads;  // what reading the whole document makes of it
  } cases[] = {
      {"\"records\":[", "\"rec\\u006frds\":[", true},                       // the member's name escaped
      {"\"records\":[", "\"records\":[{\"time\":1},", false},               // a record missing members
      {"\"records\":[", "\"records\":[1,", false},                          // an element that is no record
      {"\"records\":[", "\"records\":[,", false},                           // a comma first
      {"},{\"author", "},,{\"author", false},                               // two commas
      {"},{\"author", "}{\"author", false},                                 // none
      {"}],\"rules\"", "},],\"rules\"", false},                             // a comma last
      {"\"records\":[", "\"records\":[],\"records\":[", false},             // the member twice
      {"\"spec_version\":\"0.4\"}", "\"spec_version\":\"0.4\"} {}", false}, // content after the root
      {"\"spec_version\":\"0.4\"}", "\"spec_version\":\"0.4\"", false},     // the root not closed
      {"\"kind\":\"Candidate\"", "\"kind\":\"Cand\xff\"", false},           // not UTF-8, in a record
      {"\"kind\":\"Candidate\"", "\"kind\":\"Candidate\",\"kind\":\"Candidate\"", false},  // a member twice
      {"\"evidence\":\"Reported\"", "\"evidence\":\"Reported\",\"x\":1", false},         // an unknown member
      {"\"spec_version\"", "\"spec_v\xff\"", false},                        // not UTF-8, outside the records
  };
  for (const auto& c : cases) {
    const std::string text = replaced_all(canonical, c.from, c.to);
    ASSERT_NE(text, canonical) << c.from;
    EXPECT_EQ(read_receipt_whole(Padded(text).text()).has_value(), c.whole_reads) << text;
    EXPECT_FALSE(expect_paths_agree(text)) << text;
  }
}

// Mutated receipts of the conformance corpus and of the small receipt above, valid and not: no
// mutation makes the two readings differ.
TEST(ReceiptReadPaths, AgreeOnMutatedReceipts) {
  std::vector<std::string> texts = {small_receipt()};
  for (const std::string& name : testing::corpus_names()) {
    texts.push_back(testing::read_file(testing::corpus_dir() / (name + ".receipt.json")));
    ASSERT_FALSE(texts.back().empty()) << name;
  }
  std::mt19937_64 rng(20261214);
  size_t by_records = 0, total = 0;
  for (const std::string& text : texts) {
    by_records += expect_paths_agree(text);
    ++total;
    for (int k = 0; k < 12; ++k) {
      by_records += expect_paths_agree(testing::mutate(text, rng));
      ++total;
    }
  }
  // Most unmutated receipts and many mutated ones are read by records: the comparison is not one
  // of two whole readings.
  EXPECT_GT(by_records, texts.size() / 2) << by_records << " of " << total;
}

}  // namespace
}  // namespace quillmar::receipt

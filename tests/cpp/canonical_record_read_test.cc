#include "core/model/canonical_record_read.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/member_array.h"
#include "core/receipt/receipt.h"
#include "core/receipt/receipt_read_paths.h"
#include "core/verify/replay.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {
namespace {

// A record's text followed by padding of brackets, digits and commas: what lies past its end must
// neither be read as part of it nor matter.
struct Padded {
  explicit Padded(std::string_view text) : bytes(std::string(text) + std::string(json::kReadPadding, '1')) {
    for (size_t i = text.size(); i < bytes.size(); i += 3) bytes[i] = i % 2 ? ']' : ',';
  }
  std::string_view text(size_t size) const { return std::string_view(bytes.data(), size); }
  std::string bytes;
};

CanonicalRecordRead read(std::string_view text, Record& out) {
  const Padded padded(text);
  return read_canonical_record(padded.text(text.size()), out);
}

std::string stored(const Record& r) {
  auto text = canonical_record(r, RecordForm::Stored);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

// What the matcher takes it must take exactly as the general reader reads it, from exactly the text
// canonical writing gives, and the id it confirms must be the one record_id computes. Returns
// whether it took the whole text.
bool expect_agrees_with_general_reader(const std::string& whole) {
  Record fast;
  const CanonicalRecordRead got = read(whole, fast);
  if (!got.taken()) {
    EXPECT_FALSE(got.id_holds);
    return false;
  }
  EXPECT_LE(got.length, whole.size());
  const std::string text = whole.substr(0, got.length);  // what follows the record is not its concern
  const auto general = parse_record(text);
  EXPECT_TRUE(general) << "taken, refused by the general reader: " << general.error().message << "\n" << text;
  if (!general) return true;
  EXPECT_EQ(fast, *general) << text;
  EXPECT_EQ(stored(fast), text) << "taken, not the canonical stored form";
  const auto id = record_id(fast);
  EXPECT_EQ(got.id_holds, id && *id == fast.id) << text;
  return got.length == whole.size();
}

Record with_refs(std::vector<Ref> refs) {
  Record r = testing::sample_record(false);
  r.refs = std::move(refs);
  EXPECT_TRUE(seal(r));
  return r;
}

TEST(CanonicalRecordRead, TakesCanonicalRecordsAndConfirmsTheirIds) {
  Record large_time = testing::sample_record(true);
  large_time.time = 9007199254740991ULL;  // the largest safe integer
  ASSERT_TRUE(seal(large_time));
  Record zero_time = testing::sample_record(false);
  zero_time.time = 0;
  zero_time.data.clear();
  zero_time.author.id.clear();
  ASSERT_TRUE(seal(zero_time));
  Record empty_sig = testing::sample_record(true);
  empty_sig.author.signature->sig.clear();
  ASSERT_TRUE(seal(empty_sig));
  Record long_data = testing::sample_record(false);
  long_data.data.assign(1000, 0);
  for (size_t i = 0; i < long_data.data.size(); ++i) long_data.data[i] = static_cast<uint8_t>(i * 37);
  ASSERT_TRUE(seal(long_data));
  const Record cases[] = {
      testing::sample_record(false),
      testing::sample_record(true),
      with_refs({}),
      with_refs({{RefType::Cause, testing::filled(9)}}),
      with_refs({{RefType::Cause, testing::filled(0)}, {RefType::Use, testing::filled(255)},
                 {RefType::Replace, testing::filled(100)}}),
      large_time,
      zero_time,
      empty_sig,
      long_data,
  };
  for (const Record& r : cases) {
    const std::string text = stored(r);
    Record out;
    const CanonicalRecordRead got = read(text, out);
    EXPECT_EQ(got.length, text.size()) << text;
    EXPECT_TRUE(got.id_holds) << text;
    EXPECT_EQ(out, r) << text;
    EXPECT_TRUE(expect_agrees_with_general_reader(text));
  }
  // A record read before leaves nothing behind in the next one.
  Record reused = testing::sample_record(true);
  ASSERT_TRUE(read(stored(zero_time), reused).taken());
  EXPECT_EQ(reused, zero_time);
}

TEST(CanonicalRecordRead, AWrongIdIsTakenButNotConfirmed) {
  for (bool signed_record : {false, true}) {
    Record r = testing::sample_record(signed_record);
    const Record sealed = r;
    r.id[31] ^= 1;
    Record out;
    const CanonicalRecordRead got = read(stored(r), out);
    EXPECT_TRUE(got.taken());
    EXPECT_FALSE(got.id_holds);
    EXPECT_EQ(out, r);
    // A field the id covers changed under a correct-looking id.
    r = sealed;
    r.time += 1;
    EXPECT_FALSE(read(stored(r), out).id_holds);
    r = sealed;
    r.data.back() ^= 1;
    EXPECT_FALSE(read(stored(r), out).id_holds);
  }
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CanonicalRecordRead, DeclinesAnyOtherSpelling) {
  const std::string unsigned_text = stored(testing::sample_record(false));
  const std::string signed_text = stored(testing::sample_record(true));
  const struct {
    const std::string& text;
    std::string from, to;
  } cases[] = {
      {unsigned_text, "{\"author\"", " {\"author\""},                            // whitespace before
      {unsigned_text, "\"data\":[", "\"data\": ["},                              // whitespace inside
      {unsigned_text, "\"agent\"", "\"\\u0061gent\""},                           // an escape
      {unsigned_text, "\"agent\"", "\"ag/ent\\/\""},                             // an escaped solidus
      {unsigned_text, "\"agent\"", "\"ag\xc3\xa9nt\""},                          // not ASCII
      {unsigned_text, "\"agent\"", "\"ag\x7fnt\""},                              // DEL
      {unsigned_text, "\"kind\":\"Candidate\"", "\"kind\":\"Candidat\""},        // no such name
      {unsigned_text, "\"data\":[", "\"data\":[-0,"},                            // -0
      {unsigned_text, "\"data\":[", "\"data\":[256,"},                           // not a byte
      {unsigned_text, "\"data\":[", "\"data\":[01,"},                            // a leading zero
      {unsigned_text, "\"time\":3", "\"time\":3.0"},                             // a fraction
      {unsigned_text, "\"time\":3", "\"time\":3e0"},                             // an exponent
      {unsigned_text, "\"time\":3", "\"time\":03"},                              // a leading zero
      {unsigned_text, "\"time\":3", "\"time\":9007199254740992"},                // past the safe integers
      {unsigned_text, "\"time\":3", "\"time\":18446744073709551615"},            // u64 max
      {unsigned_text, "\"time\":3", "\"time\":\"3\""},                           // a string
      {unsigned_text, "\"id\":[", "\"id\":[1,"},                                 // 33 bytes of id
      {unsigned_text, ",\"signature\":null", ""},                                // the null signature left out
      {unsigned_text, "\"signature\":null", "\"signature\":nul"},                // not null
      {signed_text, "\"sig\":[", "\"sig\": ["},                                  // whitespace in the signature
      {signed_text, "{\"key_id\"", "{\"sig\":[],\"key_id\""},                    // a member twice
      {unsigned_text, "\"refs\":[{", "\"refs\":[ {"},                            // whitespace in refs
      // Whitespace between the tokens of a byte array or a digest, which the block reader takes.
      {unsigned_text, "\"data\":[", "\"data\":[ "},
      {unsigned_text, "],\"evidence\"", " ],\"evidence\""},
      {unsigned_text, "\"id\":[", "\"id\":[\n"},
      {unsigned_text, "\"target\":[", "\"target\":[\t"},
      {signed_text, "\"sig\":[", "\"sig\":[\r"},
      {unsigned_text, "},{\"target\"", "},,{\"target\""},                        // two commas
      {unsigned_text, "}],\"schema\"", "},],\"schema\""},                        // a comma last
      {unsigned_text, "\"type\":\"Use\"}", "\"type\":\"Use\",\"x\":1}"},         // an unknown member
  };
  for (const auto& c : cases) {
    const std::string text = replaced(c.text, c.from, c.to);
    Record out;
    EXPECT_FALSE(read(text, out).taken()) << text;
  }
  // Members in another order: the evidence after the id.
  const size_t evidence = unsigned_text.find(",\"evidence\":");
  const size_t id = unsigned_text.find(",\"id\":");
  const size_t kind = unsigned_text.find(",\"kind\":");
  const std::string reordered = unsigned_text.substr(0, evidence) + unsigned_text.substr(id, kind - id) +
                                unsigned_text.substr(evidence, id - evidence) + unsigned_text.substr(kind);
  ASSERT_EQ(reordered.size(), unsigned_text.size());
  Record out;
  EXPECT_FALSE(read(reordered, out).taken());
  EXPECT_TRUE(parse_record(reordered));
  // A record cut short; text after a record is left to the caller.
  EXPECT_FALSE(read(unsigned_text.substr(0, unsigned_text.size() - 1), out).taken());
  EXPECT_FALSE(read("", out).taken());
  for (const std::string after : {" ", "}", ",{\"author\""}) {
    EXPECT_EQ(read(unsigned_text + after, out).length, unsigned_text.size()) << after;
  }
}

// The records of the conformance corpus, each as written and mutated: whatever the matcher takes
// agrees with the general reader, and the corpus's well-formed records are taken.
TEST(CanonicalRecordRead, AgreesWithTheGeneralReaderOnCorpusRecords) {
  std::mt19937_64 rng(20261214);
  size_t records = 0, taken = 0, mutated_taken = 0;
  for (const std::string& name : testing::corpus_names()) {
    const std::string receipt = testing::read_file(testing::corpus_dir() / (name + ".receipt.json"));
    const std::string padded = receipt + std::string(json::kReadPadding, ' ');
    json::MemberArray split;
    if (!json::find_member_array(json::PaddedText{std::string_view(padded.data(), receipt.size())}, "records", split)) {
      continue;
    }
    for (const json::ElementSpan& e : split.elements) {
      const std::string text = receipt.substr(e.begin, e.end - e.begin);
      ++records;
      taken += expect_agrees_with_general_reader(text);
      for (int k = 0; k < 8; ++k) mutated_taken += expect_agrees_with_general_reader(testing::mutate(text, rng));
    }
  }
  EXPECT_GT(records, 100u);
  // Most records of the corpus are written canonically, and some receipts are written with spaces
  // after colons and commas: both ways are taken. Some mutations leave a record canonical (a digit
  // of an array changed into another).
  EXPECT_GT(taken, records * 3 / 4) << taken << " of " << records;
  EXPECT_LT(taken, records) << taken << " of " << records;
  EXPECT_GT(mutated_taken, 0u);
}

// Replay with the ids reading confirmed gives the outcome replay gives computing every id, for
// every receipt of the corpus and mutations of them (some with a wrong id, some not canonical).
TEST(CanonicalRecordRead, ReplayOnConfirmedIdsAgreesWithReplayComputingThem) {
  std::mt19937_64 rng(1214);
  size_t confirmed_total = 0;
  for (const std::string& name : testing::corpus_names()) {
    const std::string original = testing::read_file(testing::corpus_dir() / (name + ".receipt.json"));
    for (int k = 0; k < 10; ++k) {
      const std::string text = k == 0 ? original : testing::mutate(original, rng);
      std::vector<uint8_t> confirmed;
      auto receipt = receipt::read_receipt(text, &confirmed);
      if (!receipt) {
        EXPECT_TRUE(confirmed.empty());
        continue;
      }
      ASSERT_TRUE(confirmed.empty() || confirmed.size() == receipt->records.size()) << name;
      for (size_t i = 0; i < confirmed.size(); ++i) {
        if (confirmed[i] == 0) continue;
        ++confirmed_total;
        const auto id = record_id(receipt->records[i]);
        EXPECT_TRUE(id && *id == receipt->records[i].id) << name << " record " << i;
      }
      verify::ReplayedLog kept;
      const verify::ReplayOutcome fast = verify::replay(receipt->records, receipt->rules, kept, confirmed);
      const verify::ReplayOutcome slow = verify::replay(receipt->records, receipt->rules);
      EXPECT_EQ(fast.failed, slow.failed) << name;
      EXPECT_EQ(fast.reason, slow.reason) << name;
      EXPECT_EQ(fast.checked_records, slow.checked_records) << name;
      EXPECT_EQ(fast.last_time, slow.last_time) << name;
      EXPECT_EQ(fast.retracted, slow.retracted) << name;
      EXPECT_EQ(fast.tainted, slow.tainted) << name;
      EXPECT_EQ(fast.standing, slow.standing) << name;
    }
  }
  EXPECT_GT(confirmed_total, 100u);
}

}  // namespace
}  // namespace quillmar::model

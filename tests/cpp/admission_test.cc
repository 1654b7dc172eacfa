/*
 * Checks admit_receipt, which turns receipt bytes into either an admitted receipt or a problem
 * report. Bounds come first: total size before any parsing, then record count, then each record's
 * payload size and ref count in record order; the spec version follows, then the profile
 * declarations in order, and the first fault found decides the message. A failed admission yields
 * a Report holding only the problem, the declared version once parsing got that far, and Invalid
 * status. A success carries the parsed receipt, the hash of the rules as written, the head hash
 * over the record ids and the replay rules with their schema map cut to the declared version.
 */
#include "core/validation/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/head.h"
#include "core/model/schema.h"
#include "tests/cpp/test_support.h"

namespace quillmar::validation {
namespace {

using receipt::export_receipt;
using receipt::ProfileRef;
using receipt::Receipt;
using receipt::ReceiptLimits;
using receipt::Report;
using receipt::ReportStatus;
using receipt::serialize_receipt;

using model::Record;
using testing::filled;

// Rules in the default space mapping each named schema to its kind, with "agent" as a Provider and
// a context limit of 200 records.
verify::VerifierRules rules_mapping(std::initializer_list<std::pair<const char*, model::RecordKind>> schemas) {
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  for (const auto& [name, kind] : schemas) rules.kind_schema_map[model::schema_id(name)] = kind;
  rules.author_roles["agent"] = model::AuthorRole::Provider;
  rules.max_context_records = 200;
  return rules;
}

// The version and profiles are overwritten after export, so a receipt can declare versions and
// profile lists the exporter itself would not produce.
Receipt receipt_of(std::vector<Record> records, std::string version = "0.4", std::vector<ProfileRef> profiles = {}) {
  Receipt r = export_receipt(records, rules_mapping({{"quillmar.candidate.v1", model::RecordKind::Candidate}}));
  r.spec_version = std::move(version);
  r.profiles = std::move(profiles);
  return r;
}

// A serialization failure fails the test and yields an empty string, which the admission under
// test then rejects.
std::string bytes_of(const Receipt& r) {
  auto b = serialize_receipt(r);
  EXPECT_TRUE(b) << b.error().message;
  return b ? *b : std::string();
}

Record with_payload_size(size_t n) {
  Record r = testing::sample_record(false);
  // The payload becomes exactly n bytes, so the payload bound can be hit to the byte.
  r.data.assign(n, '7');
  return r;
}

Record with_ref_count(size_t n) {
  Record r = testing::sample_record(false);
  r.refs.clear();
  for (size_t i = 0; i < n; ++i) {
    Digest32 t{};
    // Each ref gets a distinct digest from the two low bytes of its index, e.g. i = 4096 gives
    // 0x10 then 0x00; distinct for every n the tests use, up to 4097.
    t[0] = static_cast<uint8_t>(i >> 8);
    t[1] = static_cast<uint8_t>(i);
    r.refs.push_back({model::RefType::Use, t});
  }
  return r;
}

// A problem report holds the problem, the declared version once the receipt parsed, and nothing else.
void expect_problem_report(const Report& r, const std::string& problem, const std::string& version,
                           const std::string& label) {
  ASSERT_TRUE(r.problem) << label;
  EXPECT_EQ(*r.problem, problem) << label;
  // Comparing the whole report with one holding only these three fields makes any other field that
  // admission set fail the check.
  Report empty;
  empty.problem = problem;
  empty.spec_version = version;
  empty.status = ReportStatus::Invalid;
  EXPECT_EQ(r, empty) << label;
}

struct ProblemCase {
  const char* fault;
  std::string bytes;
  ReceiptLimits limits;
  std::string problem;
  std::string spec_version;  // as the report must show it
};

TEST(Admission, EveryProblemWithItsMessage) {
  const Record a = testing::sample_record(false);
  ReceiptLimits two_records;
  two_records.max_records = 2;
  ReceiptLimits small_bytes;
  small_bytes.max_bytes = 10;
  ReceiptLimits small_payload;
  small_payload.max_payload_bytes = 3;
  ReceiptLimits few_refs;
  few_refs.max_refs = 1;
  const std::string good = bytes_of(receipt_of({a}));
  const ProfileRef core{"quillmar-core-v1", 1, filled(1)};

  const std::vector<ProblemCase> cases = {
      {"larger than the size limit", good, small_bytes,
       "receipt exceeds size limit (" + std::to_string(good.size()) + " > 10 bytes)", ""},
      {"size checked before parsing", "not json at all", small_bytes, "receipt exceeds size limit (15 > 10 bytes)", ""},
      {"records over the record limit", bytes_of(receipt_of({a, a, a}, "0.5")), two_records,
       "receipt exceeds record limit (3 > 2)", "0.5"},
      {"first oversized payload decides", bytes_of(receipt_of({with_payload_size(3), with_payload_size(4), with_payload_size(5)})),
       small_payload, "record 1 exceeds payload size limit", "0.4"},
      {"too many refs", bytes_of(receipt_of({with_ref_count(1), with_ref_count(2)})), few_refs,
       "record 1 exceeds ref-count limit", "0.4"},
      {"payload tested before refs in one record", bytes_of(receipt_of({[] {
         Record r = with_ref_count(2);
         r.data.assign(4, 'x');
         return r;
       }()})),
       [] {
         ReceiptLimits l;
         l.max_payload_bytes = 3;
         l.max_refs = 1;
         return l;
       }(),
       "record 0 exceeds payload size limit", "0.4"},
      {"limits before the version", bytes_of(receipt_of({with_ref_count(2)}, "0.5")), few_refs,
       "record 0 exceeds ref-count limit", "0.5"},
      {"newer version", bytes_of(receipt_of({a}, "0.5")), {},
       "unsupported spec version \"0.5\" (this validator implements \"0.4\" and validates 0.3, 0.4)", "0.5"},
      {"version with a third number", bytes_of(receipt_of({a}, "0.4.0")), {},
       "unsupported spec version \"0.4.0\" (this validator implements \"0.4\" and validates 0.3, 0.4)", "0.4.0"},
      {"empty version", bytes_of(receipt_of({a}, "")), {},
       "unsupported spec version \"\" (this validator implements \"0.4\" and validates 0.3, 0.4)", ""},
      {"version needing escapes", bytes_of(receipt_of({a}, "\xc3\xa9\"x\\\n")), {},
       "unsupported spec version \"\xc3\xa9\\\"x\\\\\\n\" (this validator implements \"0.4\" and validates 0.3, 0.4)",
       "\xc3\xa9\"x\\\n"},
      {"version before the claims", bytes_of(receipt_of({a}, "1.0", {core})), {},
       "unsupported spec version \"1.0\" (this validator implements \"0.4\" and validates 0.3, 0.4)", "1.0"},
      {"profiles claimed under 0.3", bytes_of(receipt_of({a}, "0.3", {core})), {},
       "profile declarations require spec 0.4 or later (receipt declares \"0.3\")", "0.3"},
      {"empty profile id", bytes_of(receipt_of({a}, "0.4", {core, {"", 1, filled(0)}})), {},
       "profile declaration 1 has an empty id", "0.4"},
      {"profile claimed twice", bytes_of(receipt_of({a}, "0.4", {core, {"x", 1, filled(0)}, core})), {},
       "profile \"quillmar-core-v1\" is declared more than once", "0.4"},
      {"first faulty claim decides", bytes_of(receipt_of({a}, "0.4", {core, core, {"", 1, filled(0)}})), {},
       "profile \"quillmar-core-v1\" is declared more than once", "0.4"},
  };
  for (const ProblemCase& c : cases) {
    auto admitted = admit_receipt(c.bytes, c.limits);
    ASSERT_FALSE(admitted) << c.fault;
    expect_problem_report(admitted.error(), c.problem, c.spec_version, c.fault);
  }
}

TEST(Admission, UnparseableBytesNameTheReaderFault) {
  const std::string good = bytes_of(receipt_of({testing::sample_record(false)}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good + "x", "trailing"},
      {"\xff", "UTF-8"},
      {good.substr(0, good.size() - 1), ""},
      {"{\"spec_version\":\"0.4\",\"spec_version\":\"0.4\"}", "duplicate field `spec_version`"},
  };
  for (const auto& [bytes, part] : cases) {
    auto admitted = admit_receipt(bytes, {});
    ASSERT_FALSE(admitted);
    const Report& r = admitted.error();
    ASSERT_TRUE(r.problem);
    EXPECT_TRUE(r.problem->starts_with("unparseable receipt: ")) << *r.problem;
    EXPECT_NE(r.problem->find(part), std::string::npos) << *r.problem;
    // Nothing parsed, so the report must hold an empty version; the first 20 bytes label the case.
    expect_problem_report(r, *r.problem, "", bytes.substr(0, 20));
  }
}

TEST(Admission, EveryBoundIsInclusive) {
  const Record a = testing::sample_record(false);
  ReceiptLimits two_records;
  two_records.max_records = 2;
  // Exactly max_records records is admitted: the bound is inclusive.
  EXPECT_TRUE(admit_receipt(bytes_of(receipt_of({a, a})), two_records));

  // The default bounds themselves, at and one past each; the big inputs are made here, not stored.
  const std::string refs_at = bytes_of(receipt_of({a, with_ref_count(4096)}));
  EXPECT_TRUE(admit_receipt(refs_at, {}));
  auto refs_over = admit_receipt(bytes_of(receipt_of({a, with_ref_count(4097)})), {});
  ASSERT_FALSE(refs_over);
  EXPECT_EQ(refs_over.error().problem, "record 1 exceeds ref-count limit");

  EXPECT_TRUE(admit_receipt(bytes_of(receipt_of({with_payload_size(16777216)})), {}));
  // Record 0's payload is over and record 1's refs are over as well; records are checked in order,
  // so record 0's payload is named.
  auto payload_over = admit_receipt(bytes_of(receipt_of({with_payload_size(16777217), with_ref_count(4097)})), {});
  ASSERT_FALSE(payload_over);
  EXPECT_EQ(payload_over.error().problem, "record 0 exceeds payload size limit");

  // Whitespace after the document is part of the receipt's size.
  std::string exactly = bytes_of(receipt_of({a}));
  // Padding with spaces to exactly 67108864 bytes is admitted; one more byte gives 67108865 and is
  // refused.
  exactly.resize(67108864, ' ');
  EXPECT_TRUE(admit_receipt(exactly, {}));
  exactly.push_back('\n');
  auto over = admit_receipt(exactly, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().problem, "receipt exceeds size limit (67108865 > 67108864 bytes)");
}

// For each version the replay rules keep only the schemas that version knows, so
// "quillmar.candidate.v9" is kept by neither, while the rules hash is taken over the full rules.
TEST(Admission, HashesTheRulesAsWrittenAndCutsTheReplayRulesToTheVersion) {
  const verify::VerifierRules rules = rules_mapping({
      {"quillmar.candidate.v1", model::RecordKind::Candidate},
      {"quillmar.requirement.v1", model::RecordKind::Requirement},
      {"quillmar.evaluation.attested.v1", model::RecordKind::Evaluation},
      {"quillmar.candidate.v9", model::RecordKind::Candidate},  // known to no version
  });
  const std::vector<Record> log = {testing::sample_record(false), testing::sample_record(true)};
  struct Case {
    const char* version;
    std::vector<const char*> kept;
  };
  const std::vector<Case> cases = {
      {"0.3", {"quillmar.candidate.v1"}},
      {"0.4", {"quillmar.candidate.v1", "quillmar.requirement.v1", "quillmar.evaluation.attested.v1"}},
  };
  for (const Case& c : cases) {
    Receipt r = export_receipt(log, rules);
    r.spec_version = c.version;
    auto admitted = admit_receipt(bytes_of(r), {});
    ASSERT_TRUE(admitted) << c.version << ": " << admitted.error().problem.value_or("");
    // The admitted receipt must equal the one serialized, field for field.
    EXPECT_EQ(admitted->receipt, r);
    EXPECT_EQ(admitted->rules_hash, verify::rules_hash(rules)) << "hashed before filtering";
    EXPECT_EQ(admitted->head_hash, model::head_hash(log));
    std::map<Digest32, model::RecordKind> expected;
    for (const char* name : c.kept) expected[model::schema_id(name)] = rules.kind_schema_map.at(model::schema_id(name));
    EXPECT_EQ(admitted->replay_rules.kind_schema_map, expected) << c.version;
    // Restoring the full schema map must give back the original rules, proving nothing else was
    // cut.
    verify::VerifierRules rest = admitted->replay_rules;
    rest.kind_schema_map = rules.kind_schema_map;
    EXPECT_EQ(rest, rules) << "only the schema map is cut";
  }
}

TEST(Admission, HeadHashCoversTheIdsAsWritten) {
  Receipt r = receipt_of({testing::sample_record(false), testing::sample_record(true)});
  // The head hash is taken over the ids as written, so an id that does not match its record still
  // goes into it unchanged.
  r.records[1].id = filled(5);  // not the record's id: replay's concern, not the hash's
  auto admitted = admit_receipt(bytes_of(r), {});
  ASSERT_TRUE(admitted);
  std::string ids;
  // Expected hash: SHA-256 over the 32-byte ids joined in record order.
  for (const Record& rec : r.records) ids.append(reinterpret_cast<const char*>(rec.id.data()), 32);
  EXPECT_EQ(admitted->head_hash, crypto::sha256(ids));
}

}  // namespace
}  // namespace quillmar::validation

/*
 * Checks validate_receipt, which turns receipt bytes, size limits and requested profile ids into a
 * Report: either a problem found before replay, or a replay verdict with counts, hashes and
 * per-profile results. Receipts come from exporting an empty log under fixed rules or from the
 * conformance corpus. The tests pin the report fields for clean, problem and replay-invalid input,
 * and the order and deduplication of profile results. They also check that reports are equal when
 * the same bytes are read in different ways. Through expect_coherent, they check the invariants a
 * report keeps on truncated and randomly mutated bytes.
 */
#include "core/validation/validate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/model/schema.h"
#include "core/receipt/receipt.h"
#include "tests/cpp/test_support.h"

namespace quillmar::receipt {
namespace {

using validation::oversized_receipt_report;
using validation::validate_receipt;

using testing::filled;

// One schema mapped to Request, one author role and a context cap; reports are compared against
// rules_hash of this same function, so the exact values do not matter.
verify::VerifierRules some_rules() {
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  rules.kind_schema_map[model::schema_id("quillmar.request.v1")] = model::RecordKind::Request;
  rules.author_roles["alice"] = model::AuthorRole::User;
  rules.max_context_records = 200;
  return rules;
}

// Exports a receipt of zero records under some_rules, then overwrites its declared profiles so
// that a test can declare any list, repeated ids included.
std::string empty_log_receipt(std::vector<ProfileRef> profiles = {}) {
  Receipt r = export_receipt({}, some_rules());
  r.profiles = std::move(profiles);
  return *serialize_receipt(r);
}

std::string corpus_receipt(std::string_view name) {
  return testing::read_file(testing::data_path("conformance/receipts/" + std::string(name) + ".receipt.json"));
}

std::vector<std::string> ids_of(const Report& r) {
  std::vector<std::string> ids;
  for (const auto& p : r.profiles) ids.push_back(p.id);
  return ids;
}

TEST(Validate, EmptyLogIsClean) {
  const Report r = validate_receipt(empty_log_receipt(), {}, {});
  EXPECT_EQ(r.status, ReportStatus::Clean);
  EXPECT_FALSE(r.problem);
  EXPECT_FALSE(r.reason);
  EXPECT_EQ(r.spec_version, "0.4");
  EXPECT_EQ(r.record_count, 0u);
  EXPECT_EQ(r.checked_records, 0u);
  EXPECT_EQ(r.last_time, 0u);
  EXPECT_EQ(crypto::to_lower_hex(r.head_hash), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(r.rules_hash, verify::rules_hash(some_rules()));
  EXPECT_TRUE(r.profiles.empty());
}

TEST(Validate, ProblemReportsCarryNoProfilesEvenWhenRequested) {
  const std::vector<std::string> requested = {"quillmar-core-v1", "x"};
  struct Case {
    const char* fault;
    std::string bytes;
    const char* spec_version;
  };
  // Three faults found before replay: unreadable bytes (no version is read, so it is empty), an
  // unsupported version (still echoed back), and a repeated profile claim. Each must drop the
  // requested profiles.
  const std::vector<Case> cases = {
      {"random bytes", std::string("\x00\x13\xfe garbage", 11), ""},
      {"unsupported version", [] {
         Receipt r = export_receipt({}, some_rules());
         r.spec_version = "0.5";
         return *serialize_receipt(r);
       }(), "0.5"},
      {"claim repeated", empty_log_receipt({{"x", 1, filled(0)}, {"x", 1, filled(0)}}), "0.4"},
  };
  for (const Case& c : cases) {
    const Report r = validate_receipt(c.bytes, {}, requested);
    EXPECT_TRUE(r.problem) << c.fault;
    EXPECT_EQ(r.status, ReportStatus::Invalid) << c.fault;
    EXPECT_EQ(r.spec_version, c.spec_version) << c.fault;
    EXPECT_TRUE(r.profiles.empty()) << c.fault;
  }
}

TEST(Validate, DeclaredProfilesFirstThenEachRequestedIdOnce) {
  const std::string bytes = empty_log_receipt({{"zeta", 1, filled(0)}, {"quillmar-core-v1", 1, filled(0)}});
  const Report r = validate_receipt(bytes, {},
                                    std::vector<std::string>{"delivery-receipt-v1", "quillmar-core-v1",
                                                             "delivery-receipt-v1", "x", "x", "zeta"});
  // Declared ids come first, in receipt order. Requested ids follow in request order, each added
  // once and skipped when already declared, so the six requests add only two entries.
  EXPECT_EQ(ids_of(r), (std::vector<std::string>{"zeta", "quillmar-core-v1", "delivery-receipt-v1", "x"}));
  ASSERT_EQ(r.profiles.size(), 4u);
  EXPECT_TRUE(r.profiles[0].declared);
  EXPECT_TRUE(r.profiles[1].declared);
  EXPECT_FALSE(r.profiles[2].declared);
  EXPECT_FALSE(r.profiles[3].declared);
  // Without a request the declarations alone are evaluated.
  EXPECT_EQ(ids_of(validate_receipt(bytes, {}, {})), (std::vector<std::string>{"zeta", "quillmar-core-v1"}));
}

TEST(Validate, UnknownRequestedIdIsOneUnknownResult) {
  const Report r = validate_receipt(empty_log_receipt(), {}, std::vector<std::string>{"x", "x"});
  ASSERT_EQ(r.profiles.size(), 1u);
  const receipt::ProfileResult& p = r.profiles[0];
  EXPECT_EQ(p.id, "x");
  EXPECT_EQ(p.status, receipt::ProfileStatus::Unknown);
  EXPECT_TRUE(p.clauses.empty());
  // An unknown profile has no hash to report, so the hash is all zero, and no declaration to
  // match, so declaration_matches stays empty.
  EXPECT_EQ(p.hash, Digest32{});
  EXPECT_FALSE(p.declared);
  EXPECT_EQ(p.declaration_matches, std::nullopt);
  EXPECT_FALSE(p.met());
  // Profiles never change the verdict.
  EXPECT_EQ(r.status, ReportStatus::Clean);
}

// A clean 0.4 log whose first Requirement stands at position 4: declared as 0.3 it still parses,
// but replay no longer knows the schema, although the rules map it; the hash is of the rules as
// written, so it does not change.
TEST(Validate, VersionDecidesWhichSchemasReplayKnows) {
  const std::string v04 = corpus_receipt("clean__evolution");
  ASSERT_NE(v04.find("\"spec_version\":\"0.4\""), std::string::npos);
  std::string v03 = v04;
  // The key and value together are 20 characters, so only the version digits change and every
  // other byte, the rules included, stays as exported.
  v03.replace(v03.find("\"spec_version\":\"0.4\""), 20, "\"spec_version\":\"0.3\"");

  const Report clean = validate_receipt(v04, {}, {});
  ASSERT_EQ(clean.status, ReportStatus::Clean) << render_text(clean);
  const Report old = validate_receipt(v03, {}, {});
  EXPECT_EQ(old.status, ReportStatus::Invalid);
  EXPECT_FALSE(old.problem);
  EXPECT_EQ(old.reason, model::ReasonCode::UnknownSchema);
  // Replay stops at the Requirement at position 4, after checking the four records before it.
  // Counts and hashes still come from the parsed receipt, so they match the 0.4 report.
  EXPECT_EQ(old.checked_records, 4u);
  EXPECT_EQ(old.last_time, clean.last_time);
  EXPECT_EQ(old.record_count, clean.record_count);
  EXPECT_EQ(old.rules_hash, clean.rules_hash);
  EXPECT_EQ(old.head_hash, clean.head_hash);
  EXPECT_TRUE(old.retracted.empty() && old.tainted.empty());
}

// The report on input over the size limit, made from its length without its bytes, is the report
// the bytes themselves give; input read only one byte past the limit says so instead of a length.
TEST(Validate, OversizedReportFromTheLengthAlone) {
  ReceiptLimits limits;
  limits.max_bytes = 100;
  const std::string bytes(150, ' ');
  // 150 bytes against a limit of 100: the report built from the length 150 alone must equal the
  // report on the bytes themselves.
  EXPECT_EQ(oversized_receipt_report(bytes.size(), limits), validate_receipt(std::string_view(bytes), limits, {}));
  // nullopt is the case where reading stopped one byte past the limit, so no exact length is known
  // and the message says "more than 100 bytes".
  const Report unread = oversized_receipt_report(std::nullopt, limits);
  EXPECT_EQ(unread.problem, "receipt exceeds size limit (more than 100 bytes)");
  EXPECT_EQ(unread.status, ReportStatus::Invalid);
  EXPECT_EQ(unread.record_count, 0u);
  EXPECT_TRUE(unread.profiles.empty());
}

TEST(Validate, SameBytesGiveEqualReports) {
  for (const char* name : {"clean__evolution", "tainted__run_retractions", "problem__trailing_garbage"}) {
    const std::string bytes = corpus_receipt(name);
    const std::vector<std::string> requested = {"quillmar-core-v1"};
    EXPECT_EQ(validate_receipt(bytes, {}, requested), validate_receipt(bytes, {}, requested)) << name;
  }
}

// Bytes read in place (the caller guarantees the padding) give the report a copied read gives.
TEST(Validate, PaddedBytesGiveTheSameReport) {
  size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::data_path("conformance/receipts"))) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".receipt.json")) continue;
    const std::string bytes = testing::read_file(entry.path());
    std::string padded = bytes;
    // Closing braces in the padding would change the parse if the reader went past the view's end;
    // equal reports show that it stops at the real length.
    padded.append(json::kReadPadding, '}');  // the padding's content must not matter
    const std::vector<std::string> requested = {"quillmar-core-v1", "x"};
    EXPECT_EQ(validate_receipt(json::PaddedText{std::string_view(padded).substr(0, bytes.size())}, {}, requested),
              validate_receipt(bytes, {}, requested))
        << file;
    ++compared;
  }
  // Keeps an empty or misplaced corpus directory from letting the test pass with nothing compared.
  EXPECT_GT(compared, 100u);
}

// Whatever the bytes, a report comes back and holds together: a problem excludes a reason and
// every replay-derived field, a reason means Invalid, a passed replay checked every record.
void expect_coherent(const Report& r, const std::string& label) {
  if (r.problem) {
    EXPECT_EQ(r.status, ReportStatus::Invalid) << label;
    EXPECT_FALSE(r.reason) << label;
    EXPECT_EQ(r.record_count, 0u) << label;
    EXPECT_TRUE(r.profiles.empty()) << label;
  } else if (r.reason) {
    EXPECT_EQ(r.status, ReportStatus::Invalid) << label;
    EXPECT_TRUE(r.retracted.empty() && r.tainted.empty()) << label;
  } else {
    EXPECT_NE(r.status, ReportStatus::Invalid) << label;
    EXPECT_EQ(r.checked_records, r.record_count) << label;
  }
  EXPECT_FALSE(render_text(r).empty()) << label;
}

TEST(Validate, TruncatedBytesAreUnparseable) {
  const std::string bytes = corpus_receipt("clean__profile_core_b2_no_roles");
  ASSERT_EQ(validate_receipt(bytes, {}, {}).problem, std::nullopt);
  // Every proper prefix, from empty to one byte short, must be a parse problem and never reach
  // replay.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const Report r = validate_receipt(std::string_view(bytes).substr(0, cut), {}, {});
    ASSERT_TRUE(r.problem) << "cut at " << cut;
    EXPECT_TRUE(r.problem->starts_with("unparseable receipt: ")) << "cut at " << cut << ": " << *r.problem;
    expect_coherent(r, "cut at " + std::to_string(cut));
  }
}

TEST(Validate, MutatedBytesGiveACoherentReport) {
  const std::string original = corpus_receipt("clean__evolution");
  uint64_t state = 99;
  // A fixed-seed linear congruential generator, so every run applies the same mutations; the shift
  // keeps the higher bits.
  auto next = [&] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  static constexpr char kBytes[] = {'0', '9', '1', ',', ']', '[', '{', '}', '"', '\\', ' ', 'x', '\xff', '\0'};
  size_t valid_json = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = original;
    const int changes = 1 + static_cast<int>(next() % 3);
    // Each round overwrites one to three positions with bytes chosen to break JSON syntax,
    // numbers, strings or encoding.
    for (int i = 0; i < changes; ++i) bytes[next() % bytes.size()] = kBytes[next() % std::size(kBytes)];
    const Report r = validate_receipt(bytes, {}, std::vector<std::string>{"quillmar-core-v1"});
    expect_coherent(r, "round " + std::to_string(round));
    // Counts the rounds that got past the reader, so that replay is exercised too.
    valid_json += !r.problem;
  }
  // The mutations must reach replay too, not only the reader.
  EXPECT_GT(valid_json, 20u);
}

}  // namespace
}  // namespace quillmar::receipt

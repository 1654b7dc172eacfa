/*
 * Exercises declare_profiles, which adds one profile claim per requested id to an exported
 * receipt. Each claim's version and hash come from that id's profile table. The tests check the
 * claims' order and contents, that the rest of the receipt is untouched, how a claim serialises,
 * which error each bad id list gives, and that validation then finds every claim matching.
 */
#include "core/profiles/declare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/profiles/profile_table.h"
#include "core/validation/validate.h"
#include "tests/cpp/log_builder.h"

namespace quillmar::profiles {
namespace {

using receipt::ClauseResult;
using receipt::ProfileResult;
using receipt::ProfileStatus;

// The starting receipt for each test is exported from a log with a chosen candidate. Two calls
// must give equal receipts, which the unchanged-rest check below relies on.
receipt::Receipt exported() {
  testing::LogBuilder b;
  b.chosen_candidate();
  return receipt::export_receipt(b.records(), b.rules());
}

std::vector<std::string> ids_of(const receipt::Receipt& r) {
  std::vector<std::string> ids;
  for (const receipt::ProfileRef& p : r.profiles) ids.push_back(p.id);
  return ids;
}

TEST(DeclareProfiles, AppendsOneClaimPerIdInRequestOrder) {
  const std::vector<std::string> ids = {"delivery-receipt-v1", "quillmar-core-v1", "quillmar-core-signed-v1"};
  auto declared = declare_profiles(exported(), ids);
  ASSERT_TRUE(declared) << declared.error().message;
  // The claims appear in the order requested, not sorted by id.
  EXPECT_EQ(ids_of(*declared), ids);
  for (const receipt::ProfileRef& p : declared->profiles) {
    const ProfileTable& table = *profile_table(p.id);
    EXPECT_EQ(p.version, table.version) << p.id;
    EXPECT_EQ(p.hash, profile_table_hash(table)) << p.id;
  }
  // Nothing else of the receipt changes.
  receipt::Receipt rest = *declared;
  rest.profiles.clear();
  EXPECT_EQ(rest, exported());
  // An empty list declares nothing.
  EXPECT_TRUE(declare_profiles(exported(), {})->profiles.empty());
}

TEST(DeclareProfiles, ClaimIsWrittenFirstWithHashBytesIdAndVersion) {
  auto declared = declare_profiles(exported(), std::vector<std::string>{"quillmar-core-v1"});
  ASSERT_TRUE(declared);
  // The expected head puts "profiles" ahead of "records", with each claim's members in the order
  // hash, id, version. The hash is written as decimal byte numbers joined by commas.
  const std::string bytes = *receipt::serialize_receipt(*declared);
  std::string hash_numbers;
  for (uint8_t b : profile_table_hash(*profile_table("quillmar-core-v1"))) {
    hash_numbers += (hash_numbers.empty() ? "" : ",") + std::to_string(b);
  }
  const std::string head = R"({"profiles":[{"hash":[)" + hash_numbers + R"(],"id":"quillmar-core-v1","version":1}],"records":[)";
  EXPECT_EQ(bytes.substr(0, head.size()), head);
}

TEST(DeclareProfiles, RefusesRepeatedAndUnknownIdsWithTheirMessages) {
  struct Case {
    std::vector<std::string> ids;
    std::string message;
    ErrorCode code;
  };
  // Duplicates give Refused and ids without a table give Unknown. Ids are matched
  // case-sensitively, and the quoted id in each message escapes '"' and '\'.
  const Case cases[] = {
      {{"quillmar-core-v1", "quillmar-core-v1"}, R"(profile "quillmar-core-v1" declared more than once)", ErrorCode::Refused},
      {{"delivery-receipt-v1", "quillmar-core-v1", "delivery-receipt-v1"}, R"(profile "delivery-receipt-v1" declared more than once)", ErrorCode::Refused},
      {{"x"}, R"(unknown profile "x")", ErrorCode::Unknown},
      {{""}, R"(unknown profile "")", ErrorCode::Unknown},
      {{"a\"b\\c"}, R"(unknown profile "a\"b\\c")", ErrorCode::Unknown},
      {{"quillmar-core-v1", "Quillmar-core-v1"}, R"(unknown profile "Quillmar-core-v1")", ErrorCode::Unknown},
      // The first offending id decides.
      {{"quillmar-core-v1", "nope", "quillmar-core-v1"}, R"(unknown profile "nope")", ErrorCode::Unknown},
      {{"x", "x"}, R"(unknown profile "x")", ErrorCode::Unknown},
  };
  for (const Case& c : cases) {
    auto declared = declare_profiles(exported(), c.ids);
    ASSERT_FALSE(declared) << c.message;
    EXPECT_EQ(declared.error().message, c.message);
    EXPECT_EQ(declared.error().code, c.code) << c.message;
  }
}

// What an export claims, validation finds to name the tables it evaluates.
TEST(DeclareProfiles, ClaimsMatchWhenValidated) {
  auto declared = declare_profiles(exported(), std::vector<std::string>{"quillmar-core-signed-v1", "quillmar-core-v1"});
  ASSERT_TRUE(declared);
  // No profile is requested, so both results come from the receipt's own claims, and each must be
  // marked declared and matching.
  const receipt::Report report = validation::validate_receipt(*receipt::serialize_receipt(*declared), {}, {});
  ASSERT_EQ(report.profiles.size(), 2u) << receipt::render_text(report);
  for (const ProfileResult& p : report.profiles) {
    EXPECT_TRUE(p.declared) << p.id;
    EXPECT_EQ(p.declaration_matches, true) << p.id;
  }
}

}  // namespace
}  // namespace quillmar::profiles

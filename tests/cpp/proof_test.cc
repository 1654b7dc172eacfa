#include "core/anchor/proof.h"

#include <gtest/gtest.h>

#include <string>

#include "core/anchor/note.h"

namespace quillmar::anchor {
namespace {

std::string hashes_json(size_t n) {
  std::string out;
  Digest32 h;
  h.fill(0x5a);
  for (size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + base64_encode(h) + "\"";
  return "[" + out + "]";
}

std::string inclusion_with(size_t n) {
  return "{\"index\":0,\"size\":1,\"leaf\":\"" + std::string(64, '0') + "\",\"hashes\":" + hashes_json(n) + "}";
}

std::string consistency_with(size_t n) { return "{\"from\":1,\"to\":2,\"hashes\":" + hashes_json(n) + "}"; }

// No tree of at most 2^64 leaves needs more than 64 hashes: a proof holding more is refused as it
// is read, whatever its hashes, and the message says why (a refusal for any other reason, later,
// would look the same from the exit status alone).
TEST(ProofText, SixtyFourHashesAreReadAndSixtyFiveRefused) {
  auto inclusion = parse_inclusion_proof(inclusion_with(64));
  ASSERT_TRUE(inclusion.has_value()) << inclusion.error().message;
  EXPECT_EQ(inclusion->hashes.size(), 64u);
  auto consistency = parse_consistency_proof(consistency_with(64));
  ASSERT_TRUE(consistency.has_value()) << consistency.error().message;
  EXPECT_EQ(consistency->hashes.size(), 64u);

  for (size_t n : {65, 1000}) {
    auto too_long = parse_inclusion_proof(inclusion_with(n));
    ASSERT_FALSE(too_long.has_value()) << n;
    EXPECT_EQ(too_long.error().code, ErrorCode::Malformed);
    EXPECT_EQ(too_long.error().message, "the inclusion proof has more than 64 hashes");
    auto too_long_too = parse_consistency_proof(consistency_with(n));
    ASSERT_FALSE(too_long_too.has_value()) << n;
    EXPECT_EQ(too_long_too.error().message, "the consistency proof has more than 64 hashes");
  }
}

TEST(ProofText, ProofsRoundTrip) {
  Digest32 leaf;
  leaf.fill(3);
  const InclusionProof inclusion{7, 9, leaf, {leaf, leaf}};
  EXPECT_EQ(*parse_inclusion_proof(proof_json(inclusion)), inclusion);
  const ConsistencyProof consistency{3, 9, {leaf}};
  EXPECT_EQ(*parse_consistency_proof(proof_json(consistency)), consistency);
}

}  // namespace
}  // namespace quillmar::anchor

#include "core/crypto/ed25519_point.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/cpp/test_support.h"

namespace quillmar::crypto {
namespace {

using testing::digest_from_hex;
using testing::load_json;
using testing::str;

const std::filesystem::path kData = QUILLMAR_TEST_DATA;

// ---- point checks against big-integer arithmetic ------------------------------------------------

TEST(SignaturePoints, DecodingAgreesWithIndependentArithmetic) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  int decodes = 0, refused = 0;
  for (const json::JsonValue& c : data.find("decoding")->as_array()) {
    const bool expected = c.find("decodes")->as_bool();
    EXPECT_EQ(decodes_as_point(digest_from_hex(str(c, "encoding"))), expected) << str(c, "encoding");
    (expected ? decodes : refused)++;
  }
  // Both outcomes are well represented: about half of all y have a point.
  EXPECT_GE(decodes, 20);
  EXPECT_GE(refused, 20);
}

TEST(SignaturePoints, SmallOrderListIsEveryLaxSpellingOfATorsionPoint) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  std::set<std::string> expected;
  for (const json::JsonValue& t : data.find("torsion_encodings")->as_array()) {
    expected.insert(str(t, "encoding"));
    // The same rows double as decoding edge cases: y = p - 1 with the sign bit, y >= p.
    EXPECT_EQ(decodes_as_point(digest_from_hex(str(t, "encoding"))), t.find("strict_decodes")->as_bool())
        << str(t, "encoding");
  }
  std::set<std::string> listed;
  for (const Digest32& e : small_order_encodings()) listed.insert(to_lower_hex(e));
  EXPECT_EQ(listed.size(), small_order_encodings().size()) << "repeated entry";
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.size(), 14u);
}

// Our own S check, which both libraries happen to repeat: exactly the scalars below L pass.
TEST(SignaturePoints, ScalarMustBeBelowTheGroupOrder) {
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const struct {
    std::string scalar;
    bool canonical;
  } cases[] = {
      {std::string(64, '0'), true},
      {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},   // L - 1
      {order, false},                                                               // L
      {"eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // L + 1
      {"ffffffffffffffffffffffffffffff1400000000000000000000000000000010", false},  // low bytes above L's
      {"0000000000000000000000000000000000000000000000000000000000000010", true},   // 2^252
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f", true},   // 2^252 - 1
      {"0000000000000000000000000000000000000000000000000000000000000011", false},  // 2^252 + 2^248
      {"0000000000000000000000000000000000000000000000000000000000000020", false},  // 2^253
      {"0000000000000000000000000000000000000000000000000000000000000080", false},  // top bit
      {std::string(64, 'f'), false},
      {"edd3f55c1a631258d69cf7a2def9de1300000000000000000000000000000010", true},   // a middle byte below
      {"edd3f55c1a631258d69cf7a2def9de1500000000000000000000000000000010", false},  // a middle byte above
  };
  for (const auto& c : cases) {
    const Digest32 s = digest_from_hex(c.scalar);
    EXPECT_EQ(scalar_below_group_order(s), c.canonical) << c.scalar;
  }
}

}  // namespace
}  // namespace quillmar::crypto

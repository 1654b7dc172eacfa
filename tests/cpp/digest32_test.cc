#include "core/base/digest32.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace quillmar {
namespace {

// DigestLess orders ids exactly as bytewise comparison does: pairs that first differ at every
// position (including the last byte of each eight-byte word), by a high or a low bit, and equal pairs.
TEST(DigestLess, IsTheBytewiseOrder) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t position = 0; position < 32; ++position) {
    for (const uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      Digest32 a;
      for (uint8_t& b : a) b = static_cast<uint8_t>(byte(rng));
      Digest32 b = a;
      b[position] ^= bit;
      for (size_t later = position + 1; later < 32; ++later) b[later] = static_cast<uint8_t>(byte(rng));
      SCOPED_TRACE(position);
      EXPECT_EQ(DigestLess()(a, b), std::less<Digest32>()(a, b));
      EXPECT_EQ(DigestLess()(b, a), std::less<Digest32>()(b, a));
      EXPECT_NE(DigestLess()(a, b), DigestLess()(b, a));
      EXPECT_FALSE(DigestLess()(a, a));
    }
  }
  Digest32 low{}, high{};
  high[0] = 0x80;  // a sign bit in a signed comparison would put it first
  EXPECT_TRUE(DigestLess()(low, high));
  EXPECT_FALSE(DigestLess()(high, low));
}

}  // namespace
}  // namespace quillmar

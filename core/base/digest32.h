// The 32-byte value the whole system is keyed by: record ids, spaces, threads, schema ids, ref
// targets and public keys. Compared bytewise; ordered as unsigned bytes from the first.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quillmar {

using Digest32 = std::array<uint8_t, 32>;

inline constexpr Digest32 kZeroDigest{};

// The bytewise order of std::less<Digest32>, eight bytes at a time and without a call: ordered
// containers keyed by ids compare on every step of every lookup.
struct DigestLess {
  bool operator()(const Digest32& a, const Digest32& b) const noexcept {
    for (size_t i = 0; i < a.size(); i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) return std::byteswap(x) < std::byteswap(y);
        return x < y;
      }
    }
    return false;
  }
};

}  // namespace quillmar

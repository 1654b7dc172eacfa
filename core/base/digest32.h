// The 32-byte value the whole system is keyed by: record ids, spaces, threads, schema ids, ref
// targets and public keys. Compared bytewise; ordered as unsigned bytes from the first.
#pragma once

#include <array>
#include <cstdint>

namespace quillmar {

using Digest32 = std::array<uint8_t, 32>;

inline constexpr Digest32 kZeroDigest{};

}  // namespace quillmar

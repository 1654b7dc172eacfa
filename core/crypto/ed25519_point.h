// Ed25519 encodings as this system checks them itself, whatever library computes the verification
// equation: the decoding of a point (y < p, x recoverable from y, and x = 0 only with its sign bit
// clear), the encodings of small-order points refused in R and A, and the canonical-scalar check on
// S. Internal to core/crypto and its tests.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/digest32.h"

namespace quillmar::crypto {

// RFC 8032 decoding of a point: y < p, x recoverable from y, and x = 0 only with its sign bit clear.
bool decodes_as_point(const Digest32& encoding);

// True for every 32-byte string that a lax decoder (reducing y modulo p, reading x = 0 whatever
// its sign bit) takes for a point of order dividing 8.
bool is_small_order(std::span<const uint8_t, 32> encoding);
// The encodings `is_small_order` refuses.
std::span<const Digest32> small_order_encodings();

// True when the little-endian scalar is below the group order L.
bool scalar_below_group_order(std::span<const uint8_t, 32> scalar);

// A 32-byte value from 64 hex digits, at compile time (tables of constants).
constexpr Digest32 hex32(const char (&h)[65]) {
  Digest32 out{};
  auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(nibble(h[2 * i]) << 4 | nibble(h[2 * i + 1]));
  return out;
}

}  // namespace quillmar::crypto

#include "core/crypto/ed25519_point.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillmar::crypto {
namespace {

// ---- field arithmetic modulo p = 2^255 - 19, only what point decoding needs --------------------
//
// Five 51-bit limbs. Inputs to `mul` have limbs below 2^52, which every function here returns.

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct Fe {
  uint64_t v[5];
};

constexpr Fe kOne{{1, 0, 0, 0, 0}};

// The low 255 bits of a little-endian encoding.
Fe fe_load(const uint8_t* s) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | s[8 * i + j];
  }
  return Fe{{w[0] & kMask51, ((w[0] >> 51) | (w[1] << 13)) & kMask51, ((w[1] >> 38) | (w[2] << 26)) & kMask51,
             ((w[2] >> 25) | (w[3] << 39)) & kMask51, (w[3] >> 12) & kMask51}};
}

// Brings every limb below 2^51, except that limb 1 may exceed it by a few units.
Fe fe_carry(Fe f) {
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask51;
  }
  const uint64_t top = f.v[4] >> 51;
  f.v[4] &= kMask51;
  f.v[0] += 19 * top;
  f.v[1] += f.v[0] >> 51;
  f.v[0] &= kMask51;
  return f;
}

// Carries the five column sums of a product into limbs below 2^51 (limb 1 may exceed it by 2^16).
Fe fe_reduce_wide(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  t1 += t0 >> 51;
  t2 += t1 >> 51;
  t3 += t2 >> 51;
  t4 += t3 >> 51;
  // t4 < 2^113, so the wrapped carry needs 128 bits before it is folded into limb 0.
  const u128 r0 = (t0 & kMask51) + (t4 >> 51) * 19;
  return Fe{{static_cast<uint64_t>(r0 & kMask51), static_cast<uint64_t>(t1 & kMask51) + static_cast<uint64_t>(r0 >> 51),
             static_cast<uint64_t>(t2 & kMask51), static_cast<uint64_t>(t3 & kMask51),
             static_cast<uint64_t>(t4 & kMask51)}};
}

Fe fe_mul(const Fe& a, const Fe& b) {
  const uint64_t b1 = 19 * b.v[1], b2 = 19 * b.v[2], b3 = 19 * b.v[3], b4 = 19 * b.v[4];
  const uint64_t* x = a.v;
  const uint64_t* y = b.v;
  const u128 t0 = (u128)x[0] * y[0] + (u128)x[1] * b4 + (u128)x[2] * b3 + (u128)x[3] * b2 + (u128)x[4] * b1;
  const u128 t1 = (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * b4 + (u128)x[3] * b3 + (u128)x[4] * b2;
  const u128 t2 = (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * b4 + (u128)x[4] * b3;
  const u128 t3 = (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] + (u128)x[4] * b4;
  const u128 t4 = (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] + (u128)x[4] * y[0];
  return fe_reduce_wide(t0, t1, t2, t3, t4);
}

// Squaring needs 15 products where a general multiplication needs 25.
Fe fe_sq(const Fe& a) {
  const uint64_t* x = a.v;
  const uint64_t d0 = 2 * x[0], d1 = 2 * x[1], d2 = 2 * x[2], d3 = 2 * x[3];
  const uint64_t x3_19 = 19 * x[3], x4_19 = 19 * x[4];
  const u128 t0 = (u128)x[0] * x[0] + (u128)d1 * x4_19 + (u128)d2 * x3_19;
  const u128 t1 = (u128)d0 * x[1] + (u128)d2 * x4_19 + (u128)x[3] * x3_19;
  const u128 t2 = (u128)d0 * x[2] + (u128)x[1] * x[1] + (u128)d3 * x4_19;
  const u128 t3 = (u128)d0 * x[3] + (u128)d1 * x[2] + (u128)x[4] * x4_19;
  const u128 t4 = (u128)d0 * x[4] + (u128)d1 * x[3] + (u128)x[2] * x[2];
  return fe_reduce_wide(t0, t1, t2, t3, t4);
}

Fe fe_sq_times(Fe a, int n) {
  while (n-- > 0) a = fe_sq(a);
  return a;
}

Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return fe_carry(r);
}

Fe fe_sub(const Fe& a, const Fe& b) {
  // a + 2p - b: every limb of 2p exceeds the matching limb of b.
  constexpr uint64_t kTwoP0 = 2 * (kMask51 - 18), kTwoPi = 2 * kMask51;
  Fe r{{a.v[0] + kTwoP0 - b.v[0], a.v[1] + kTwoPi - b.v[1], a.v[2] + kTwoPi - b.v[2], a.v[3] + kTwoPi - b.v[3],
        a.v[4] + kTwoPi - b.v[4]}};
  return fe_carry(r);
}

// The representative in [0, p).
Fe fe_freeze(Fe f) {
  f = fe_carry(fe_carry(f));
  // q = 1 exactly when f >= p, i.e. when f + 19 reaches 2^255 (f is below 2p here).
  uint64_t q = (f.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (f.v[i] + q) >> 51;
  f.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask51;
  }
  f.v[4] &= kMask51;
  return f;
}

bool fe_equal(const Fe& a, const Fe& b) {
  const Fe x = fe_freeze(a), y = fe_freeze(b);
  return std::equal(std::begin(x.v), std::end(x.v), std::begin(y.v));
}

// z^((p-1)/2) = z^(2^254 - 10): 1 for a non-zero square, p - 1 for a non-square.
Fe fe_legendre(const Fe& z) {
  const Fe z2 = fe_sq(z);
  const Fe z9 = fe_mul(fe_sq_times(z2, 2), z);
  const Fe z11 = fe_mul(z9, z2);
  const Fe z_5_0 = fe_mul(fe_sq(z11), z9);  // z^(2^5 - 1)
  const Fe z_10_0 = fe_mul(fe_sq_times(z_5_0, 5), z_5_0);
  const Fe z_20_0 = fe_mul(fe_sq_times(z_10_0, 10), z_10_0);
  const Fe z_40_0 = fe_mul(fe_sq_times(z_20_0, 20), z_20_0);
  const Fe z_50_0 = fe_mul(fe_sq_times(z_40_0, 10), z_10_0);
  const Fe z_100_0 = fe_mul(fe_sq_times(z_50_0, 50), z_50_0);
  const Fe z_200_0 = fe_mul(fe_sq_times(z_100_0, 100), z_100_0);
  const Fe z_250_0 = fe_mul(fe_sq_times(z_200_0, 50), z_50_0);  // z^(2^250 - 1)
  const Fe z6 = fe_mul(fe_sq(z2), z2);
  return fe_mul(fe_sq_times(z_250_0, 4), z6);  // z^(2^254 - 16 + 6)
}

// d = -121665/121666 mod p, little-endian.
constexpr uint8_t kD[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                            0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                            0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

// True when the low 255 bits, read as y, are below p.
bool y_canonical(const uint8_t* s) {
  if ((s[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i >= 1; --i) {
    if (s[i] != 0xff) return true;
  }
  return s[0] < 0xed;
}

// ---- encodings refused in R and A ---------------------------------------------------------------

// The eight points of order dividing 8 have five y values: 1 (the identity), p - 1 (order 2),
// 0 (order 4, x = +-sqrt(-1)) and two of order 8. Lax decoders also read y + p when it is below
// 2^255 (so 0 and 1 have a second spelling) and accept either sign bit when x = 0. Both sign bits of
// all seven spellings: 14 encodings. Some of them do not decode strictly at all; refusing them here
// as well costs nothing and keeps the list the same for R and A.
constexpr std::array<Digest32, 14> kSmallOrder = {
    hex32("0000000000000000000000000000000000000000000000000000000000000000"),  // order 4
    hex32("0000000000000000000000000000000000000000000000000000000000000080"),
    hex32("0100000000000000000000000000000000000000000000000000000000000000"),  // identity
    hex32("0100000000000000000000000000000000000000000000000000000000000080"),
    hex32("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),  // order 8
    hex32("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
    hex32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),  // order 8
    hex32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
    hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // order 2
    hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
    hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // y = p: order 4
    hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
    hex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // y = p + 1: identity
    hex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
};

// The group order L, little-endian.
constexpr Digest32 kOrder = hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

}  // namespace

bool decodes_as_point(const Digest32& encoding) {
  if (!y_canonical(encoding.data())) return false;
  const bool sign = (encoding[31] >> 7) != 0;
  const Fe y = fe_load(encoding.data());
  const Fe y2 = fe_sq(y);
  const Fe u = fe_sub(y2, kOne);                       // x^2 = u / v
  const Fe v = fe_add(fe_mul(fe_load(kD), y2), kOne);  // never 0: -1/d is not a square
  if (fe_equal(u, Fe{{0, 0, 0, 0, 0}})) return !sign;  // x = 0 may not carry the sign bit
  return fe_equal(fe_legendre(fe_mul(u, v)), kOne);    // u/v is a square iff u*v is
}

bool is_small_order(std::span<const uint8_t, 32> encoding) {
  for (const Digest32& e : kSmallOrder) {
    if (std::memcmp(e.data(), encoding.data(), 32) == 0) return true;
  }
  return false;
}

std::span<const Digest32> small_order_encodings() { return kSmallOrder; }

bool scalar_below_group_order(std::span<const uint8_t, 32> scalar) {
  for (int i = 31; i >= 0; --i) {
    if (scalar[i] != kOrder[i]) return scalar[i] < kOrder[i];
  }
  return false;  // S = L
}

}  // namespace quillmar::crypto

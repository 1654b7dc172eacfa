#include "core/crypto/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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

constexpr Digest32 hex32(const char (&h)[65]) {
  Digest32 out{};
  auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(nibble(h[2 * i]) << 4 | nibble(h[2 * i + 1]));
  return out;
}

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

bool small_order(const uint8_t* encoding) {
  for (const Digest32& e : kSmallOrder) {
    if (std::memcmp(e.data(), encoding, 32) == 0) return true;
  }
  return false;
}

// The group order L, little-endian.
constexpr Digest32 kOrder = hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

bool scalar_canonical(const uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // S = L
}

// ---- libsodium ----------------------------------------------------------------------------------

bool sodium_ready() {
  // sodium_init returns 1 when it has already run, which is not a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Speccheck case 4 ("Taming the many EdDSAs", SSR 2020; repository novifinancial/ed25519-speccheck,
// cases.txt, index 4): A and R of mixed order, S canonical; [8][S]B = [8]R + [8][k]A holds but
// [S]B = R + [k]A does not. A cofactorless verifier refuses it, a cofactored one accepts it.
constexpr ProbeCase kProbe = {
    hex32("cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d"),
    hex32("e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c"),
    [] {
      Ed25519Signature sig{};
      const Digest32 r = hex32("160a1cb0dc9c0258cd0a7d23e94d8fa878bcb1925f2c64246b2dee1796bed512");
      const Digest32 s = hex32("5ec6bc982a269b723e0668e540911a9a6a58921d6925e434ab10aa7940551a09");
      std::copy(r.begin(), r.end(), sig.begin());
      std::copy(s.begin(), s.end(), sig.begin() + 32);
      return sig;
    }(),
};

bool sodium_equation(const uint8_t* key, const uint8_t* sig, std::span<const uint8_t> message) {
  return crypto_sign_verify_detached(sig, message.data(), message.size(), key) == 0;
}

VerifierPath probe() {
  if (!sodium_ready()) return VerifierPath::OpenSsl;
  const bool accepts_cofactored =
      sodium_equation(kProbe.public_key.data(), kProbe.signature.data(), kProbe.message);
  return accepts_cofactored ? VerifierPath::OpenSsl : VerifierPath::Sodium;
}

// ---- OpenSSL ------------------------------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The last public key this thread verified with: records of one author arrive in runs, and making an
// OpenSSL key object costs about as much as the verification itself.
struct OpenSslKeyCache {
  Digest32 key{};
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
};

bool openssl_equation(const uint8_t* key, const uint8_t* sig, std::span<const uint8_t> message) {
  thread_local OpenSslKeyCache cache;
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!cache.pkey || std::memcmp(cache.key.data(), key, 32) != 0) {
    cache.pkey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32));
    if (!cache.pkey) {
      ERR_clear_error();
      return false;
    }
    std::memcpy(cache.key.data(), key, 32);
  }
  bool ok = ctx && EVP_MD_CTX_reset(ctx.get()) == 1 &&
            EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, cache.pkey.get(), nullptr) == 1 &&
            EVP_DigestVerify(ctx.get(), sig, kEd25519SignatureSize, message.data(), message.size()) == 1;
  // A refused signature leaves entries on the thread's error queue; they are not errors to anyone else.
  if (!ok) ERR_clear_error();
  return ok;
}

// ---- path choice --------------------------------------------------------------------------------

constexpr uint8_t kNotForced = 0xff;
std::atomic<uint8_t> forced_path{kNotForced};

bool strict_equation(const uint8_t* key, const uint8_t* sig, std::span<const uint8_t> message) {
  return verifier_path() == VerifierPath::Sodium ? sodium_ready() && sodium_equation(key, sig, message)
                                                 : openssl_equation(key, sig, message);
}

}  // namespace

// ---- signing keys -------------------------------------------------------------------------------

struct SigningKey::Secret {
  uint8_t bytes[crypto_sign_SECRETKEYBYTES];
};

void SigningKey::Wipe::operator()(Secret* s) const {
  sodium_memzero(s->bytes, sizeof s->bytes);
  delete s;
}

std::optional<SigningKey> SigningKey::from_seed(std::span<const uint8_t> seed) {
  static_assert(crypto_sign_SEEDBYTES == kEd25519SeedSize && crypto_sign_PUBLICKEYBYTES == 32 &&
                crypto_sign_BYTES == kEd25519SignatureSize);
  if (seed.size() != kEd25519SeedSize || !sodium_ready()) return std::nullopt;
  SigningKey key;
  key.secret_.reset(new Secret);
  if (crypto_sign_seed_keypair(key.public_key_.data(), key.secret_->bytes, seed.data()) != 0) return std::nullopt;
  key.key_id_ = to_lower_hex(key.public_key_);
  return key;
}

Ed25519Signature SigningKey::sign(std::span<const uint8_t> message) const {
  Ed25519Signature sig;
  // Fails only for messages beyond crypto_sign_MESSAGEBYTES_MAX (about 2^64 bytes).
  if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_->bytes) != 0) std::abort();
  return sig;
}

// ---- verification -------------------------------------------------------------------------------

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

bool ed25519_signature_holds(const Digest32& public_key, std::span<const uint8_t, kEd25519SignatureSize> signature,
                             std::span<const uint8_t> message) {
  const uint8_t* r = signature.data();
  const uint8_t* s = signature.data() + 32;
  return scalar_canonical(s) && !small_order(r) && !small_order(public_key.data()) &&
         strict_equation(public_key.data(), signature.data(), message);
}

bool key_decodes(const Digest32& public_key) {
  // Decoding costs a field exponentiation, about a tenth of a verification; a log is signed by a
  // handful of keys, so the last few that decoded are remembered.
  thread_local std::array<Digest32, 8> decoded{};
  thread_local size_t filled = 0, next = 0;  // entries in use; the one to replace next
  for (size_t i = 0; i < filled; ++i) {
    if (decoded[i] == public_key) return true;
  }
  if (!decodes_as_point(public_key)) return false;
  decoded[next] = public_key;
  next = (next + 1) % decoded.size();
  if (filled < decoded.size()) ++filled;
  return true;
}

std::expected<void, SignatureFailure> verify_ed25519(const Digest32& public_key, std::span<const uint8_t> signature,
                                                     std::span<const uint8_t> message) {
  if (!key_decodes(public_key)) return std::unexpected(SignatureFailure::KeyNotAPoint);
  // libsodium and OpenSSL read 64 bytes whatever they are given: the length is ours to check.
  if (signature.size() != kEd25519SignatureSize) return std::unexpected(SignatureFailure::WrongSignatureLength);
  if (!ed25519_signature_holds(public_key, signature.first<kEd25519SignatureSize>(), message)) {
    return std::unexpected(SignatureFailure::Rejected);
  }
  return {};
}

VerifierPath probed_verifier_path() {
  static const VerifierPath path = probe();
  return path;
}

VerifierPath verifier_path() {
  const uint8_t forced = forced_path.load(std::memory_order_relaxed);
  return forced == kNotForced ? probed_verifier_path() : static_cast<VerifierPath>(forced);
}

void force_verifier_path_for_testing(std::optional<VerifierPath> path) {
  forced_path.store(path ? static_cast<uint8_t>(*path) : kNotForced, std::memory_order_relaxed);
}

std::span<const Digest32> small_order_encodings() { return kSmallOrder; }

bool scalar_below_group_order(std::span<const uint8_t, 32> scalar) { return scalar_canonical(scalar.data()); }

const ProbeCase& cofactored_only_probe() { return kProbe; }

}  // namespace quillmar::crypto

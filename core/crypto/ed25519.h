// Ed25519 (RFC 8032, pure: no pre-hash, no context): signing keys, signing, and the strict
// verification records need, whatever version of the linked libraries.
//
// Strict means: S below the group order; A a canonical point encoding (y < p, no sign bit on
// x = 0); neither R nor A of small order; encode([S]B - [k]A) equal to R byte for byte, with no
// multiplication by the cofactor. libsodium up to 1.0.18 checks exactly this; from 1.0.19 on its
// equation is cofactored and accepts signatures that fail here. The verifier therefore makes the
// encoding checks itself and takes only the equation from a library: libsodium's when the linked
// libsodium refuses a known cofactored-only signature, otherwise OpenSSL's (which compares the
// encoding of [S]B - [k]A with R and is cofactorless). The choice is made once per process.
// An R that does not decode needs no check of its own: the encoding of [S]B - [k]A is always
// canonical, so it never equals such an R.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/crypto/digest.h"

namespace quillmar::crypto {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

// The check that refused a signature, numbered in the order a record's signature is checked;
// the first that fails is reported. Raw verification (`verify_ed25519`) can fail 3, 4 and 6.
enum class SignatureFailure : uint8_t {
  NoSignature = 1,             // the author carries no signature
  MalformedKeyId = 2,          // key_id is not exactly 64 characters of "0123456789abcdef"
  KeyNotAPoint = 3,            // the 32 key bytes do not decode as a point
  WrongSignatureLength = 4,    // sig is not exactly 64 bytes
  SigningFormUncanonical = 5,  // the record's signing form has no canonical bytes
  Rejected = 6,                // strict verification refused the signature
};

// A secret Ed25519 key, held on the heap and wiped when released. Move-only; a moved-from key
// may only be destroyed or assigned to.
class SigningKey {
 public:
  // From the RFC 8032 32-byte secret (the seed); the public key is derived. No value when the
  // seed is not 32 bytes or libsodium cannot start. The caller's seed buffer is left as it is.
  static std::optional<SigningKey> from_seed(std::span<const uint8_t> seed);

  SigningKey(SigningKey&&) noexcept = default;
  SigningKey& operator=(SigningKey&&) noexcept = default;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey() = default;

  const Digest32& public_key() const { return public_key_; }
  // The public key as 64 lowercase hex characters.
  const std::string& key_id() const { return key_id_; }

  // Deterministic: the same key and message give the same signature.
  Ed25519Signature sign(std::span<const uint8_t> message) const;

 private:
  struct Secret;
  struct Wipe {
    void operator()(Secret* s) const;
  };
  SigningKey() = default;

  std::unique_ptr<Secret, Wipe> secret_;  // libsodium's 64-byte secret key: seed, then public key
  Digest32 public_key_{};
  std::string key_id_;
};

// RFC 8032 decoding of a point: y < p, x recoverable from y, and x = 0 only with its sign bit clear.
bool decodes_as_point(const Digest32& encoding);

// `decodes_as_point`, remembering the last few keys that decoded on this thread.
bool key_decodes(const Digest32& public_key);

// Strict verification of `signature` over `message` by `public_key`: KeyNotAPoint,
// WrongSignatureLength or Rejected, checked in that order.
std::expected<void, SignatureFailure> verify_ed25519(const Digest32& public_key,
                                                     std::span<const uint8_t> signature,
                                                     std::span<const uint8_t> message);

// The Rejected check alone, for a key that decodes and a signature of the right length: S
// canonical, neither R nor A of small order, and the cofactorless equation.
bool ed25519_signature_holds(const Digest32& public_key, std::span<const uint8_t, kEd25519SignatureSize> signature,
                             std::span<const uint8_t> message);

// Where the verification equation is computed (the encoding checks are always our own).
enum class VerifierPath : uint8_t {
  Sodium,   // libsodium's crypto_sign_verify_detached; used when the linked version is cofactorless
  OpenSsl,  // OpenSSL's EVP_DigestVerify
};

// The path verification takes in this process.
VerifierPath verifier_path();

// ---- for tests and benchmarks only ----

// The path the start-up probe chose for the linked libsodium.
VerifierPath probed_verifier_path();
// Makes every verification in the process take `path` (nullopt: the probed one again). Not for
// use while other threads verify.
void force_verifier_path_for_testing(std::optional<VerifierPath> path);
// The encodings refused as small-order R or A: every 32-byte string that a decoder reducing y
// modulo p, and reading x = 0 whatever its sign bit, takes for a point of order dividing 8.
std::span<const Digest32> small_order_encodings();
// True when the little-endian scalar is below the group order L.
bool scalar_below_group_order(std::span<const uint8_t, 32> scalar);
// The public key, message and signature of the probe (see ed25519.cc).
struct ProbeCase {
  Digest32 public_key;
  std::array<uint8_t, 32> message;
  Ed25519Signature signature;
};
const ProbeCase& cofactored_only_probe();

}  // namespace quillmar::crypto

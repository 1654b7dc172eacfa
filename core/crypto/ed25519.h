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
//
// A public key is validated once, when an `Ed25519Verifier` is made from it, and then used for
// any number of verifications: a replay holds one verifier per key it meets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/crypto/digest.h"
#include "core/crypto/openssl_ptr.h"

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
  [[nodiscard]] static std::optional<SigningKey> from_seed(std::span<const uint8_t> seed);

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

// Where the verification equation is computed (the encoding checks are always our own).
enum class VerifierPath : uint8_t {
  Sodium,   // libsodium's crypto_sign_verify_detached; used when the linked version is cofactorless
  OpenSsl,  // OpenSSL's EVP_DigestVerify
};

// The path verification takes in this process.
VerifierPath verifier_path();

// A public key decoded and checked once, then used to verify any number of signatures. Move-only:
// on the OpenSSL path it owns the library's key object.
class Ed25519Verifier {
 public:
  // No value when the 32 bytes do not decode as a point (KeyNotAPoint). A key of small order
  // decodes, and every signature under it is refused.
  [[nodiscard]] static std::optional<Ed25519Verifier> from_public_key(const Digest32& public_key);

  const Digest32& public_key() const { return public_key_; }

  // Strict verification of `signature` over `message`: WrongSignatureLength, then Rejected (S not
  // canonical, R or A of small order, or the cofactorless equation does not hold).
  [[nodiscard]] std::expected<void, SignatureFailure> verify(std::span<const uint8_t> signature,
                                                             std::span<const uint8_t> message) const;

 private:
  Ed25519Verifier() = default;

  Digest32 public_key_{};
  bool small_order_ = false;
  VerifierPath path_ = VerifierPath::Sodium;  // the process's path when the key was decoded
  OpenSslPtr<EVP_PKEY> pkey_;                 // on the OpenSSL path only
};

// The verifiers of every key met so far, each key decoded once (a key that does not decode is
// remembered as such). Owned by whoever verifies many records, for as long as it does.
class VerifierCache {
 public:
  // The verifier of `public_key`, or nullptr when it does not decode as a point.
  const Ed25519Verifier* find(const Digest32& public_key);

 private:
  std::map<Digest32, std::optional<Ed25519Verifier>> verifiers_;
};

// Strict verification of `signature` over `message` by `public_key`: KeyNotAPoint,
// WrongSignatureLength or Rejected, checked in that order. Decodes the key on every call.
[[nodiscard]] std::expected<void, SignatureFailure> verify_ed25519(const Digest32& public_key,
                                                                   std::span<const uint8_t> signature,
                                                                   std::span<const uint8_t> message);

}  // namespace quillmar::crypto

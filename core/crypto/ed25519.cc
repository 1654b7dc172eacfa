#include "core/crypto/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/crypto/ed25519_point.h"
#include "core/crypto/ed25519_testing.h"

namespace quillmar::crypto {
namespace {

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

bool sodium_equation(const Digest32& key, const uint8_t* sig, std::span<const uint8_t> message) {
  return sodium_ready() && crypto_sign_verify_detached(sig, message.data(), message.size(), key.data()) == 0;
}

VerifierPath probe() {
  if (!sodium_ready()) return VerifierPath::OpenSsl;
  const bool accepts_cofactored = sodium_equation(kProbe.public_key, kProbe.signature.data(), kProbe.message);
  return accepts_cofactored ? VerifierPath::OpenSsl : VerifierPath::Sodium;
}

// ---- OpenSSL ------------------------------------------------------------------------------------

bool openssl_equation(EVP_PKEY* pkey, const uint8_t* sig, std::span<const uint8_t> message) {
  // One context per thread, reset for each verification: making one costs an allocation.
  thread_local const OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  const bool ok = pkey != nullptr && ctx && EVP_MD_CTX_reset(ctx.get()) == 1 &&
                  EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey, nullptr) == 1 &&
                  EVP_DigestVerify(ctx.get(), sig, kEd25519SignatureSize, message.data(), message.size()) == 1;
  // A refused signature leaves entries on the thread's error queue; they are not errors to anyone else.
  if (!ok) ERR_clear_error();
  return ok;
}

// ---- overrides for tests ------------------------------------------------------------------------

constexpr uint8_t kNotForced = 0xff;
std::atomic<uint8_t> forced_path{kNotForced};
std::atomic<uint8_t> forced_equation{kNotForced};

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
  // Fails only for messages beyond crypto_sign_MESSAGEBYTES_MAX (about 2^64 bytes), which no
  // buffer in this process can hold.
  if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_->bytes) != 0) std::abort();
  return sig;
}

// ---- verification -------------------------------------------------------------------------------

std::optional<Ed25519Verifier> Ed25519Verifier::from_public_key(const Digest32& public_key) {
  // Decoding costs a field exponentiation, about a tenth of a verification: done here once.
  if (!decodes_as_point(public_key)) return std::nullopt;
  Ed25519Verifier v;
  v.public_key_ = public_key;
  v.small_order_ = is_small_order(public_key);
  v.path_ = verifier_path();
  if (v.path_ == VerifierPath::OpenSsl) {
    // Making the library's key object costs about as much as a verification: done here once too.
    v.pkey_.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    if (!v.pkey_) ERR_clear_error();  // every signature under it is then refused
  }
  return v;
}

std::expected<void, SignatureFailure> Ed25519Verifier::verify(std::span<const uint8_t> signature,
                                                              std::span<const uint8_t> message) const {
  // libsodium and OpenSSL read 64 bytes whatever they are given: the length is ours to check.
  if (signature.size() != kEd25519SignatureSize) return std::unexpected(SignatureFailure::WrongSignatureLength);
  const auto r = signature.first<32>();
  const auto s = signature.subspan<32, 32>();
  if (!scalar_below_group_order(s) || is_small_order(r) || small_order_) {
    return std::unexpected(SignatureFailure::Rejected);
  }
  bool holds;
  if (const uint8_t forced = forced_equation.load(std::memory_order_relaxed); forced != kNotForced) {
    holds = forced != 0;
  } else if (path_ == VerifierPath::Sodium) {
    holds = sodium_equation(public_key_, signature.data(), message);
  } else {
    holds = openssl_equation(pkey_.get(), signature.data(), message);
  }
  if (!holds) return std::unexpected(SignatureFailure::Rejected);
  return {};
}

const Ed25519Verifier* VerifierCache::find(const Digest32& public_key) {
  auto it = verifiers_.find(public_key);
  if (it == verifiers_.end()) it = verifiers_.emplace(public_key, Ed25519Verifier::from_public_key(public_key)).first;
  return it->second ? &*it->second : nullptr;
}

std::expected<void, SignatureFailure> verify_ed25519(const Digest32& public_key, std::span<const uint8_t> signature,
                                                     std::span<const uint8_t> message) {
  const std::optional<Ed25519Verifier> verifier = Ed25519Verifier::from_public_key(public_key);
  if (!verifier) return std::unexpected(SignatureFailure::KeyNotAPoint);
  return verifier->verify(signature, message);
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

void force_equation_for_testing(std::optional<bool> holds) {
  forced_equation.store(holds ? static_cast<uint8_t>(*holds) : kNotForced, std::memory_order_relaxed);
}

const ProbeCase& cofactored_only_probe() { return kProbe; }

}  // namespace quillmar::crypto

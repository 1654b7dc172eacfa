#include "core/crypto/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace quillmar::crypto {
namespace {

// SHA-256 has no failure of its own: the only ways OpenSSL can fail here are a libcrypto without
// SHA-256 and an allocation failure, after which this system cannot go on. They stop the process
// rather than become error values nobody could act on.
[[noreturn]] void unusable_libcrypto() { std::abort(); }

// Fetched once: a fetch per digest costs as much as a fifth of hashing a record.
const EVP_MD* sha256_md() {
  static const OpenSslPtr<EVP_MD> md = [] {
    OpenSslPtr<EVP_MD> fetched(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!fetched) unusable_libcrypto();
    return fetched;
  }();
  return md.get();
}

OpenSslPtr<EVP_MD_CTX> new_ctx() {
  OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) != 1) unusable_libcrypto();
  return ctx;
}

}  // namespace

Digest32 sha256(std::span<const uint8_t> bytes) {
  // One context per thread, re-initialised for each digest.
  thread_local const OpenSslPtr<EVP_MD_CTX> ctx = new_ctx();
  Digest32 out;
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) {
    unusable_libcrypto();
  }
  return out;
}

Digest32 sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Sha256::Sha256() : ctx_(new_ctx()) {}

void Sha256::update(std::span<const uint8_t> bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) unusable_libcrypto();
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Digest32 Sha256::finish() {
  Digest32 out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1 ||
      EVP_DigestInit_ex2(ctx_.get(), sha256_md(), nullptr) != 1) {
    unusable_libcrypto();
  }
  return out;
}

Digest32 Sha256::peek() const {
  // One scratch context per thread, overwritten by each copy.
  thread_local const OpenSslPtr<EVP_MD_CTX> scratch = new_ctx();
  Digest32 out;
  unsigned int len = 0;
  if (EVP_MD_CTX_copy_ex(scratch.get(), ctx_.get()) != 1 || EVP_DigestFinal_ex(scratch.get(), out.data(), &len) != 1) {
    unusable_libcrypto();
  }
  return out;
}

std::string to_lower_hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::optional<Digest32> parse_lower_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Digest32 out;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace quillmar::crypto

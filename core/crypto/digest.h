// SHA-256 and the lowercase hex text of digests shown to people.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/crypto/openssl_ptr.h"

namespace quillmar::crypto {

Digest32 sha256(std::span<const uint8_t> bytes);
Digest32 sha256(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces (file contents, id sequences).
class Sha256 {
 public:
  Sha256();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything given since construction or the last finish; starts afresh.
  Digest32 finish();
  // The digest of everything given so far, leaving the state as it is (more may follow).
  Digest32 peek() const;

 private:
  OpenSslPtr<EVP_MD_CTX> ctx_;
};

// Two lowercase hex digits per byte, most significant first.
std::string to_lower_hex(std::span<const uint8_t> bytes);

// Exactly 64 characters of "0123456789abcdef"; anything else has no value. Callers word the failure.
std::optional<Digest32> parse_lower_hex32(std::string_view text);

}  // namespace quillmar::crypto

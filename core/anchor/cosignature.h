// Timestamped witness cosignatures (`cosignature/v1`): what a witness key of type 0x04 signs.
//
// A cosignature is a note signature whose bytes, after the 4-byte key hash, are
//   <8-byte timestamp, big-endian, seconds since the epoch, at most 2^63 - 1> <64-byte Ed25519 signature>
// and whose signed message is not the note text alone but
//   "cosignature/v1\n" "time " <timestamp in decimal, no leading zeros> "\n" <note text>
// so that it can never be taken for the signature of a log (or of anything else) by the same key.
// The key hash of such a key is the first four bytes of SHA-256(name "\n" 0x04 key).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/ed25519.h"

namespace quillmar::anchor {

// The bytes of a cosignature after the key hash: the timestamp and the signature.
inline constexpr size_t kCosignatureBytes = 8 + 64;
inline constexpr uint64_t kMaxCosignatureTime = (uint64_t{1} << 63) - 1;

// The message a cosignature signs over `note_text` at `timestamp`.
std::string cosignature_message(std::string_view note_text, uint64_t timestamp);

// The timestamp of a cosignature's bytes (after the key hash), when they have the length of one
// and a timestamp in range.
std::optional<uint64_t> cosignature_time(std::span<const uint8_t> signature);

// Whether `signature` (after the key hash) is a cosignature over `note_text` by `key`.
bool verify_cosignature(const crypto::Ed25519Verifier& key, std::string_view note_text,
                        std::span<const uint8_t> signature);

// The cosignature bytes (after the key hash) over `note_text` at `timestamp` (at most
// kMaxCosignatureTime).
std::vector<uint8_t> make_cosignature(const crypto::SigningKey& key, std::string_view note_text, uint64_t timestamp);

// Now, in seconds since the epoch, as a cosignature's timestamp.
uint64_t cosignature_now();

}  // namespace quillmar::anchor

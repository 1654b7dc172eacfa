/*
 * Builds, parses and checks witness cosignatures: eight big-endian timestamp bytes followed by an
 * Ed25519 signature over a message that puts the timestamp before the note text. make_cosignature
 * and verify_cosignature both build that message through cosignature_message, so the timestamp
 * bytes and the signed decimal must agree.
 */
#include "core/anchor/cosignature.h"

#include <chrono>

namespace quillmar::anchor {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string cosignature_message(std::string_view note_text, uint64_t timestamp) {
  std::string out = "cosignature/v1\ntime " + std::to_string(timestamp) + "\n";
  out += note_text;
  return out;
}

std::optional<uint64_t> cosignature_time(std::span<const uint8_t> signature) {
  if (signature.size() != kCosignatureBytes) return std::nullopt;
  uint64_t t = 0;
  // Big-endian: the bytes 00 … 00 01 00 give 256. A value with the top bit set exceeds
  // kMaxCosignatureTime and is refused.
  for (size_t i = 0; i < 8; ++i) t = t << 8 | signature[i];
  if (t > kMaxCosignatureTime) return std::nullopt;
  return t;
}

bool verify_cosignature(const crypto::Ed25519Verifier& key, std::string_view note_text,
                        std::span<const uint8_t> signature) {
  const auto time = cosignature_time(signature);
  if (!time) return false;
  // The time read from the bytes is the one put into the signed message, so changing those bytes
  // breaks the signature.
  return key.verify(signature.subspan(8), bytes_of(cosignature_message(note_text, *time))).has_value();
}

std::vector<uint8_t> make_cosignature(const crypto::SigningKey& key, std::string_view note_text, uint64_t timestamp) {
  std::vector<uint8_t> out(kCosignatureBytes);
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(timestamp >> (56 - 8 * i));
  const crypto::Ed25519Signature sig = key.sign(bytes_of(cosignature_message(note_text, timestamp)));
  std::copy(sig.begin(), sig.end(), out.begin() + 8);
  return out;
}

uint64_t cosignature_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch gives 0.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace quillmar::anchor

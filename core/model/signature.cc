#include "core/model/signature.h"

#include <string>

namespace quillmar::model {
namespace {

// The canonical signing form in a buffer reused by this thread: replay verifies every record.
Result<std::string_view> signing_bytes(const Record& record) {
  thread_local std::string buffer;
  buffer.clear();
  json::CanonicalWriter w(buffer);
  write_record(w, record, RecordForm::Signing);
  if (auto status = w.status(); !status) return std::unexpected(status.error());
  return std::string_view(buffer);
}

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<Signature> sign_record(const Record& record, const crypto::SigningKey& key) {
  auto message = signing_bytes(record);
  if (!message) return std::unexpected(message.error());
  const crypto::Ed25519Signature sig = key.sign(as_bytes(*message));
  return Signature{key.key_id(), std::vector<uint8_t>(sig.begin(), sig.end())};
}

std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(const Record& record) {
  using enum crypto::SignatureFailure;
  if (!record.author.signature) return std::unexpected(NoSignature);
  const Signature& signature = *record.author.signature;
  const std::optional<Digest32> key = crypto::parse_lower_hex32(signature.key_id);
  if (!key) return std::unexpected(MalformedKeyId);
  if (!crypto::key_decodes(*key)) return std::unexpected(KeyNotAPoint);
  // Checked before any library reads the 64 bytes it assumes.
  if (signature.sig.size() != crypto::kEd25519SignatureSize) return std::unexpected(WrongSignatureLength);
  auto message = signing_bytes(record);
  if (!message) return std::unexpected(SigningFormUncanonical);
  const std::span<const uint8_t, crypto::kEd25519SignatureSize> sig(signature.sig.data(), crypto::kEd25519SignatureSize);
  if (!crypto::ed25519_signature_holds(*key, sig, as_bytes(*message))) return std::unexpected(Rejected);
  return *key;
}

}  // namespace quillmar::model

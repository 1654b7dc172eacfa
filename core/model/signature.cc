/*
 * Produces and checks Ed25519 signatures over a record's signing form, which write_record writes
 * in RecordForm::Signing into a per-thread buffer. The three verify_record_signature overloads all
 * start with signed_key, which requires a signature whose key_id parse_lower_hex32 accepts. They
 * end with verify_with, which checks the signature length, rebuilds the signing form and verifies
 * it. The overloads differ only in how they obtain the verifier for the named key, and each
 * returns that key on success.
 */
#include "core/model/signature.h"

#include <string>

namespace quillmar::model {
namespace {

// The canonical signing form in a buffer reused by this thread: replay verifies every record.
[[nodiscard]] Result<std::string_view> signing_bytes(const Record& record) {
  // The returned view points into this buffer, so it is valid only until the next signing_bytes
  // call on the same thread. Both callers use the view before any such call.
  thread_local std::string buffer;
  buffer.clear();
  json::CanonicalWriter w(buffer);
  write_record(w, record, RecordForm::Signing);
  // A writer that failed may leave the buffer partial, so its error is returned instead of bytes
  // that are not the canonical form.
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
  // The signature bytes are copied into an owned vector, paired with the signer's key id.
  return Signature{key.key_id(), std::vector<uint8_t>(sig.begin(), sig.end())};
}

namespace {

using enum crypto::SignatureFailure;

// Checks 1 and 2: the signature is there and its key_id reads as a key.
[[nodiscard]] std::expected<Digest32, crypto::SignatureFailure> signed_key(const Record& record) {
  if (!record.author.signature) return std::unexpected(NoSignature);
  const std::optional<Digest32> key = crypto::parse_lower_hex32(record.author.signature->key_id);
  if (!key) return std::unexpected(MalformedKeyId);
  return *key;
}

// Checks 4 to 6 with a key that decodes.
[[nodiscard]] std::expected<Digest32, crypto::SignatureFailure> verify_with(const Record& record, const crypto::Ed25519Verifier& key) {
  const Signature& signature = *record.author.signature;
  // Checked before the signing form is built: a wrong length is the earlier failure.
  if (signature.sig.size() != crypto::kEd25519SignatureSize) return std::unexpected(WrongSignatureLength);
  auto message = signing_bytes(record);
  // Whatever error the writer reported is collapsed into SigningFormUncanonical.
  if (!message) return std::unexpected(SigningFormUncanonical);
  // A failed check passes the verifier's own failure through unchanged.
  if (auto ok = key.verify(signature.sig, as_bytes(*message)); !ok) return std::unexpected(ok.error());
  return key.public_key();
}

}  // namespace

std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(const Record& record) {
  auto key = signed_key(record);
  // NoSignature or MalformedKeyId is returned as is.
  if (!key) return key;
  const std::optional<crypto::Ed25519Verifier> verifier = crypto::Ed25519Verifier::from_public_key(*key);
  // A key id that parses as hex but yields no verifier reports KeyNotAPoint.
  if (!verifier) return std::unexpected(KeyNotAPoint);
  return verify_with(record, *verifier);
}

std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(const Record& record,
                                                                          const crypto::Ed25519Verifier& key) {
  auto named = signed_key(record);
  if (!named) return named;
  // The key is compared before the length check or the signing form, so a record naming another
  // key is Rejected without any further work.
  if (*named != key.public_key()) return std::unexpected(Rejected);
  return verify_with(record, key);
}

std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(const Record& record,
                                                                          crypto::VerifierCache& keys) {
  auto key = signed_key(record);
  if (!key) return key;
  const crypto::Ed25519Verifier* verifier = keys.find(*key);
  // A null from the cache is reported as KeyNotAPoint, the same failure the decoding overload
  // gives.
  if (verifier == nullptr) return std::unexpected(KeyNotAPoint);
  return verify_with(record, *verifier);
}

}  // namespace quillmar::model

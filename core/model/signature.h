// Record signatures: an author's Ed25519 signature over the record's signing form, and its strict
// verification. The signing form leaves out `id` and the signature itself, and names a domain, so a
// record signature is valid for nothing else.
#pragma once

#include <expected>

#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/crypto/ed25519.h"
#include "core/model/record.h"

namespace quillmar::model {

// Signs the canonical signing form of `record`, which must be complete except for `id` and the
// author's signature (neither is read). Fails only when the signing form has no canonical bytes.
[[nodiscard]] Result<Signature> sign_record(const Record& record, const crypto::SigningKey& key);

// Checks the author's signature and returns the public key that made it. The checks run in the
// order of `crypto::SignatureFailure` and the first that fails is returned. The id is not looked at.
// Decodes the key on every call: a caller verifying many records uses one of the two below.
[[nodiscard]] std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(const Record& record);

// The same with the key already validated: `key` is the verifier of the key the record's key_id
// names (a record naming another key is Rejected).
[[nodiscard]] std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(
    const Record& record, const crypto::Ed25519Verifier& key);

// The same, the key's verifier taken from (or decoded once into) `keys`.
[[nodiscard]] std::expected<Digest32, crypto::SignatureFailure> verify_record_signature(const Record& record,
                                                                                      crypto::VerifierCache& keys);

}  // namespace quillmar::model

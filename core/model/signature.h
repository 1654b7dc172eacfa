// Record signatures: an author's Ed25519 signature over the record's signing form, and its strict
// verification. The signing form leaves out `id` and the signature itself, and names a domain, so a
// record signature is valid for nothing else.
#pragma once

#include <expected>

#include "core/model/canonical.h"
#include "core/model/digest.h"
#include "core/model/ed25519.h"
#include "core/model/record.h"

namespace quillmar::model {

// Signs the canonical signing form of `record`, which must be complete except for `id` and the
// author's signature (neither is read). Fails only when the signing form has no canonical bytes.
CanonResult<Signature> sign_record(const Record& record, const SigningKey& key);

// Checks the author's signature and returns the public key that made it. The checks run in the
// order of `SignatureFailure` and the first that fails is returned. The id is not looked at.
std::expected<Digest32, SignatureFailure> verify_record_signature(const Record& record);

}  // namespace quillmar::model

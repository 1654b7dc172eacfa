/*
 * Names records in clause details by a short prefix of their lowercase hex id.
 */
#include "core/receipt/profile_result.h"

#include "core/crypto/digest.h"

namespace quillmar::receipt {

std::string short_id(const Digest32& id) { return crypto::to_lower_hex(id).substr(0, 12); }

}  // namespace quillmar::receipt

/*
 * Gives the short label of a 32-byte id: the first 12 lowercase hex characters, i.e. six bytes.
 */
#include "core/profiles/profile_result.h"

#include "core/crypto/digest.h"

namespace quillmar::profiles {

std::string short_id(const Digest32& id) { return crypto::to_lower_hex(id).substr(0, 12); }

}  // namespace quillmar::profiles

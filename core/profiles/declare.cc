/*
 * Appends a declaration for each requested profile id to a receipt, carrying the registered
 * table's version and hash. It fails on the first id that is already declared or that the registry
 * does not know.
 */
#include "core/profiles/declare.h"

#include <algorithm>

#include "core/json/quoted.h"
#include "core/profiles/registry.h"

namespace quillmar::profiles {

std::string declared_twice_message(std::string_view id) { return "profile " + json::quoted(id) + " declared more than once"; }

std::string unknown_profile_message(std::string_view id) { return "unknown profile " + json::quoted(id); }

Result<receipt::Receipt> declare_profiles(receipt::Receipt receipt, std::span<const std::string> ids) {
  for (const std::string& id : ids) {
    // The search also sees declarations appended earlier in this loop, so an id given twice in ids
    // fails on its second occurrence with Refused.
    const bool declared = std::any_of(receipt.profiles.begin(), receipt.profiles.end(),
                                      [&](const receipt::ProfileRef& p) { return p.id == id; });
    // The receipt was taken by value, so on failure the caller's receipt is untouched and no
    // partial receipt comes back.
    if (declared) return fail(ErrorCode::Refused, declared_twice_message(id));
    const RegisteredProfile* profile = find_profile(id);
    if (profile == nullptr) return fail(ErrorCode::Unknown, unknown_profile_message(id));
    receipt.profiles.push_back({id, profile->table.version, profile->hash});
  }
  return receipt;
}

}  // namespace quillmar::profiles

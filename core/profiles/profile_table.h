// A profile's clause table: the fixed statements a receipt claims when it declares the profile.
// The canonical hash of the whole table is the table's identity, so a declaration names exactly
// the statements it means and a validator can tell whether it evaluated those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"

namespace quillmar::profiles {

struct ProfileClause {
  std::string id;         // two characters in the built-in tables, e.g. "B1"
  std::string statement;  // exact text: part of the table's identity
  bool operator==(const ProfileClause&) const = default;
};

struct ProfileTable {
  std::string id;
  uint32_t version = 0;
  std::vector<ProfileClause> clauses;  // in evaluation order
  bool operator==(const ProfileTable&) const = default;
};

// The ids of the built-in profiles.
inline constexpr std::string_view kCoreProfileId = "quillmar-core-v1";
inline constexpr std::string_view kSignedProfileId = "quillmar-core-signed-v1";
inline constexpr std::string_view kDeliveryProfileId = "delivery-receipt-v1";

// The registry: the table of a known profile id, compared exactly; nullptr for any other id,
// the empty one included. Tables live for the whole program.
const ProfileTable* profile_table(std::string_view id);

// SHA-256 of the canonical JSON of {"clauses":[{"id","statement"}...],"id","version"}; 32 zero
// bytes should the table have no canonical form.
Digest32 profile_table_hash(const ProfileTable& table);

}  // namespace quillmar::profiles

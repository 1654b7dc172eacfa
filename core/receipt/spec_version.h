// The versions a receipt may declare, and what each admits: the schemas a validator recognises
// under it and whether it may claim profiles. Validation drops every other schema from the rules
// before replay, so a record written under a later schema fails as unknown under an older version.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/base/digest32.h"

namespace quillmar::receipt {

struct SpecVersionInfo {
  std::string_view version;
  std::span<const std::string_view> schema_names;
  bool profiles_allowed;
};

// Every version this build validates, oldest first; the last is the one it writes.
std::span<const SpecVersionInfo> validated_spec_versions();
// The row for exactly this declared text; nullptr for any other (versions are not compared
// numerically: "0.4.0" is not "0.4").
const SpecVersionInfo* find_spec_version(std::string_view declared);
// The schema ids of the version's names.
std::set<Digest32> schema_ids(const SpecVersionInfo& version);
// The oldest version that may claim profiles.
std::string_view first_version_with_profiles();

}  // namespace quillmar::receipt

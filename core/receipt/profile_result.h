// What evaluating one profile against a receipt found: a result per clause and the verdict on the
// whole. Plain values owned by the report; a declaration is reported beside what was evaluated,
// never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"

namespace quillmar::receipt {

enum class ProfileStatus : uint8_t { Conformant, NonConformant, Unknown };

inline constexpr std::string_view kProfileStatusNames[] = {"Conformant", "NonConformant", "Unknown"};
constexpr std::span<const std::string_view> enum_names_of(ProfileStatus) { return kProfileStatusNames; }

struct ClauseResult {
  std::string id;
  std::string detail;  // what was found, in the clause's own wording
  bool passed = false;
  bool operator==(const ClauseResult&) const = default;
};

struct ProfileResult {
  std::string id;                     // as declared or requested
  std::vector<ClauseResult> clauses;  // in table order; none for an unknown id
  Digest32 hash{};                    // hash of the table evaluated; zero for an unknown id
  bool declared = false;              // from a declaration in the receipt, not only requested
  ProfileStatus status = ProfileStatus::Unknown;
  // Whether the declaration names the evaluated table (version and hash). Undetermined when the
  // result was not declared or its id is not a known profile.
  std::optional<bool> declaration_matches;
  bool operator==(const ProfileResult&) const = default;

  // Conformant, and not claimed under a table other than the one evaluated.
  bool met() const { return status == ProfileStatus::Conformant && declaration_matches != false; }
};

// The first 12 characters of the id's lowercase hex: how clause details name records.
std::string short_id(const Digest32& id);

}  // namespace quillmar::receipt

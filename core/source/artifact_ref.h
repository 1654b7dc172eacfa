// Artifact references: what makes one valid, the list check, and turning caller input into a
// list. The value type and its canonical order are model::ArtifactRef.
//
// Input arrives in two forms, "scheme:digest[:name]" strings and dictionaries with the keys
// scheme, digest and name. Each form is reduced to its three pieces and then shares one check,
// so the binding layer only has to pull strings out of a dictionary.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/model/artifact.h"

namespace quillmar::source {

using model::ArtifactRef;

// "[a-z0-9][a-z0-9.-]*".
bool is_valid_scheme(std::string_view scheme);
// The number of digest bytes the scheme demands, or nullopt for a scheme outside the table
// (which then takes any length from 20 to 64 bytes).
std::optional<size_t> scheme_digest_bytes(std::string_view scheme);
// Scheme pattern, even-length lowercase hex digest, and the digest length the scheme allows.
bool is_valid(const ArtifactRef& ref);
// Every reference valid and the list strictly increasing in canonical order (no repeats).
bool is_valid_list(std::span<const ArtifactRef> refs);

// The dictionary form after the binding layer has taken its values out: a key that is missing
// or None is nullopt. Other keys are not the core's concern.
struct ArtifactFields {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> digest;
  std::optional<std::string_view> name;
};
// An entry the binding layer could not classify as a string or a dictionary.
struct UnsupportedArtifactEntry {};
using ArtifactInput = std::variant<std::string_view, ArtifactFields, UnsupportedArtifactEntry>;

// One reference from its pieces: checked, or the "invalid artifact {}:{}: ..." failure.
[[nodiscard]] Result<ArtifactRef> make_artifact(std::string_view scheme, std::string_view digest,
                                          std::optional<std::string_view> name);
// "scheme:digest[:name]": split at the first two colons; the name keeps any further colons.
[[nodiscard]] Result<ArtifactRef> parse_artifact_string(std::string_view entry);
Result<ArtifactRef> parse_artifact_fields(const ArtifactFields& fields);
[[nodiscard]] Result<ArtifactRef> parse_artifact_entry(const ArtifactInput& entry);

// Parses entries in order (the first failure ends it), then sorts them into canonical order and
// drops repeats. The result always passes `is_valid_list`.
[[nodiscard]] Result<std::vector<ArtifactRef>> parse_artifacts(std::span<const ArtifactInput> entries);

// Sorts into canonical order and removes references equal to the one before.
void normalize_artifacts(std::vector<ArtifactRef>& refs);

// Fixed texts, produced here and nowhere else.
std::string malformed_artifact_message(std::string_view entry);
std::string invalid_artifact_message(std::string_view scheme, std::string_view digest);
inline constexpr std::string_view kArtifactDictRequiresScheme = "artifact dict requires scheme";
inline constexpr std::string_view kArtifactDictRequiresDigest = "artifact dict requires digest";
inline constexpr std::string_view kArtifactEntryTypeMessage =
    "artifacts entries must be 'scheme:digest[:name]' strings or dicts";

}  // namespace quillmar::source

/*
 * Checks artifact references and turns caller input into a sorted list without repeats. Both input
 * forms reach make_artifact, which builds the reference and runs is_valid. That check covers the
 * scheme pattern, an even-length lowercase hex digest, and a byte count. The count is fixed by
 * kSchemeLengths for listed schemes and runs from 20 to 64 bytes otherwise. parse_artifacts stops
 * at the first failing entry, then sorts by ArtifactRef's ordering and drops equal neighbours.
 */
#include "core/source/artifact_ref.h"

#include "core/base/excerpt.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillmar::source {
namespace {

// ASCII lowercase letters and digits only, so "Git" or "_x" fail the scheme check.
bool is_scheme_start(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_scheme_rest(char c) { return is_scheme_start(c) || c == '.' || c == '-'; }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

struct SchemeLength {
  std::string_view scheme;
  size_t bytes;
};
// Listed schemes demand exactly this many digest bytes, 40 or 64 hex characters.
constexpr std::array<SchemeLength, 6> kSchemeLengths{{
    {"git-tree-sha1", 20},
    {"git-tree-sha256", 32},
    {"manifest-v1", 32},
    {"git-archive-tar-v1", 32},
    {"oci-image-manifest", 32},
    {"sha256-bytes", 32},
}};

// Digest bytes allowed for a scheme outside the table.
constexpr size_t kMinOtherBytes = 20;
constexpr size_t kMaxOtherBytes = 64;

}  // namespace

bool is_valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_scheme_start(scheme.front())) return false;
  return std::all_of(scheme.begin() + 1, scheme.end(), is_scheme_rest);
}

std::optional<size_t> scheme_digest_bytes(std::string_view scheme) {
  for (const auto& s : kSchemeLengths) {
    if (s.scheme == scheme) return s.bytes;
  }
  return std::nullopt;
}

bool is_valid(const ArtifactRef& ref) {
  if (!is_valid_scheme(ref.scheme)) return false;
  const std::string& d = ref.digest;
  // Odd length is refused before halving, so 41 hex characters cannot pass as 20 bytes.
  if (d.size() % 2 != 0 || !std::all_of(d.begin(), d.end(), is_lower_hex)) return false;
  const size_t bytes = d.size() / 2;
  // "git-tree-sha1" with 40 hex characters gives 20 bytes and passes; with 64 it fails, though 32
  // lies in the general range.
  if (auto fixed = scheme_digest_bytes(ref.scheme)) return bytes == *fixed;
  // An unlisted scheme with 64 hex characters gives 32 bytes and passes; 130 characters give 65
  // and fail.
  return bytes >= kMinOtherBytes && bytes <= kMaxOtherBytes;
}

bool is_valid_list(std::span<const ArtifactRef> refs) {
  for (size_t i = 0; i < refs.size(); ++i) {
    if (!is_valid(refs[i])) return false;
    // Strict less-than rejects equal neighbours as well as wrong order; empty and single-entry
    // lists pass.
    if (i > 0 && !(refs[i - 1] < refs[i])) return false;
  }
  return true;
}

Result<ArtifactRef> make_artifact(std::string_view scheme, std::string_view digest,
                                          std::optional<std::string_view> name) {
  // The name takes no part in is_valid, so any name text is accepted.
  ArtifactRef ref{std::string(scheme), std::string(digest), std::nullopt};
  if (name) ref.name.emplace(*name);
  if (!is_valid(ref)) return std::unexpected(Error{ErrorCode::Malformed, invalid_artifact_message(scheme, digest)});
  return ref;
}

Result<ArtifactRef> parse_artifact_string(std::string_view entry) {
  // "sha256-bytes:<64 hex>:out:v2" splits into a scheme, a digest and the name "out:v2". ":abc"
  // yields an empty scheme, which then fails validation.
  const size_t first = entry.find(':');
  if (first == std::string_view::npos) {
    return std::unexpected(Error{ErrorCode::Malformed, malformed_artifact_message(entry)});
  }
  const std::string_view scheme = entry.substr(0, first);
  const std::string_view rest = entry.substr(first + 1);
  const size_t second = rest.find(':');
  // "a:b:" takes the second branch and gives a present but empty name, unlike "a:b", which has
  // none.
  if (second == std::string_view::npos) return make_artifact(scheme, rest, std::nullopt);
  return make_artifact(scheme, rest.substr(0, second), rest.substr(second + 1));
}

Result<ArtifactRef> parse_artifact_fields(const ArtifactFields& fields) {
  // Scheme is checked first, so a dictionary missing both keys reports the scheme.
  if (!fields.scheme) return std::unexpected(Error{ErrorCode::Malformed, std::string(kArtifactDictRequiresScheme)});
  if (!fields.digest) return std::unexpected(Error{ErrorCode::Malformed, std::string(kArtifactDictRequiresDigest)});
  return make_artifact(*fields.scheme, *fields.digest, fields.name);
}

Result<ArtifactRef> parse_artifact_entry(const ArtifactInput& entry) {
  if (const auto* s = std::get_if<std::string_view>(&entry)) return parse_artifact_string(*s);
  if (const auto* f = std::get_if<ArtifactFields>(&entry)) return parse_artifact_fields(*f);
  // Reached only by UnsupportedArtifactEntry, the third alternative of the variant.
  return std::unexpected(Error{ErrorCode::Malformed, std::string(kArtifactEntryTypeMessage)});
}

Result<std::vector<ArtifactRef>> parse_artifacts(std::span<const ArtifactInput> entries) {
  std::vector<ArtifactRef> refs;
  refs.reserve(entries.size());
  for (const ArtifactInput& entry : entries) {
    auto ref = parse_artifact_entry(entry);
    // Refs parsed before the failure are discarded; nothing partial is returned.
    if (!ref) return std::unexpected(std::move(ref.error()));
    refs.push_back(std::move(*ref));
  }
  normalize_artifacts(refs);
  return refs;
}

void normalize_artifacts(std::vector<ArtifactRef>& refs) {
  std::sort(refs.begin(), refs.end());
  // Sorting puts equal references side by side, so unique removes every repeat, not just adjacent
  // input ones.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

std::string malformed_artifact_message(std::string_view entry) {
  // The entry is bounded by excerpt before it reaches the message.
  return "invalid artifact " + excerpt(entry) + " (expected scheme:digest[:name])";
}

std::string invalid_artifact_message(std::string_view scheme, std::string_view digest) {
  return "invalid artifact " + excerpt(scheme) + ":" + excerpt(digest) +
         ": scheme must match [a-z0-9][a-z0-9.-]* and the digest must be lowercase hex of the scheme's length";
}

}  // namespace quillmar::source

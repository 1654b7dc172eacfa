// An artifact reference: a content-addressed object named by scheme and digest, optionally named.
#pragma once

#include <compare>
#include <optional>
#include <string>

namespace quillmar::model {

struct ArtifactRef {
  std::string scheme;
  std::string digest;               // lowercase hex
  std::optional<std::string> name;  // absent sorts before any name, the empty one included
  bool operator==(const ArtifactRef&) const = default;
  // Canonical list order: scheme, digest, then name (absent first), each compared bytewise.
  std::strong_ordering operator<=>(const ArtifactRef& o) const {
    if (auto c = scheme <=> o.scheme; c != 0) return c;
    if (auto c = digest <=> o.digest; c != 0) return c;
    return name <=> o.name;  // std::nullopt compares less than any value
  }
};

}  // namespace quillmar::model

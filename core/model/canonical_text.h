// Canonical bytes of a JSON text, streamed from the reader without building a value tree.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/model/json_reader.h"

namespace quillmar::model {

struct CanonTextError {
  enum class Kind : uint8_t { Malformed, NotCanonicalizable };
  Kind kind;
  std::string message;  // the reader's text, or one of the canonical form's three messages
};

std::expected<std::string, CanonTextError> canonicalize_text(std::string_view text,
                                                             json::ReadOptions options = {});

// The same, reading a padded text in place and appending to `out` (which the caller may have
// sized). On failure `out` holds an unspecified prefix.
std::expected<void, CanonTextError> canonicalize_text(json::PaddedText text, std::string& out,
                                                      json::ReadOptions options = {});

}  // namespace quillmar::model

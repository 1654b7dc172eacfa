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

}  // namespace quillmar::model

// Canonical bytes of a JSON text, streamed from the reader without building a value tree.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json_reader.h"

namespace quillmar::json {

Result<std::string> canonicalize_text(std::string_view text,
                                                             json::ReadOptions options = {});

// The same, reading a padded text in place and appending to `out` (which the caller may have
// sized). On failure `out` holds an unspecified prefix.
Status canonicalize_text(json::PaddedText text, std::string& out,
                                                      json::ReadOptions options = {});

}  // namespace quillmar::json

// A record id given by a person or a program as text: exactly 64 lowercase hexadecimal characters.
#pragma once

#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::model {

// The id, or ErrorCode::Malformed with "invalid record id {}" (the text quoted).
[[nodiscard]] Result<Digest32> parse_record_id_argument(std::string_view text);

std::string invalid_record_id_message(std::string_view text);

}  // namespace quillmar::model

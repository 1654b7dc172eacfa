// How messages quote a value they name: as a JSON string literal, so a reader sees exactly where
// the value starts and ends whatever it holds.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::json {

// In double quotes, with `"`, `\` and control characters escaped as JSON escapes them; every other
// character, non-ASCII included, as it is.
std::string quoted(std::string_view value);

}  // namespace quillmar::json

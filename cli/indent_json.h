// JSON text laid out for people: one member or element per line, two spaces per level, members in
// the order they stand in the text.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::cli {

// `compact` must be well-formed JSON without insignificant whitespace (as the core writes it). The
// result ends with a newline.
std::string indent_json(std::string_view compact);

}  // namespace quillmar::cli

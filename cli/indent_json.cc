/*
 * Re-lays compact JSON one character at a time, tracking only the nesting depth and whether it is
 * inside a string, so no tree is built and members keep their order. Each opening bracket, closing
 * bracket and comma starts a new line indented two spaces per level, and each colon gets one space
 * after it.
 */
#include "cli/indent_json.h"

namespace quillmar::cli {

std::string indent_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  bool in_string = false;
  const auto new_line = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        // The backslash and the character after it are copied together, so an escaped quote (\")
        // does not end the string.
        out += compact[++i];  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty container stays on its line: {} and [].
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        // Each closing bracket met here matches an opening one that raised the depth, because
        // empty containers are consumed whole above; on the input `{"a":[1]}` the depth goes 1, 2,
        // 1, 0.
        --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace quillmar::cli

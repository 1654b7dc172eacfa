#include "core/json/quoted.h"

#include "core/json/canonical.h"

namespace quillmar::json {

std::string quoted(std::string_view value) {
  // A canonical string literal is the JSON escaping with the fewest escapes: the one to show.
  std::string out;
  out.reserve(value.size() + 2);
  CanonicalWriter w(out);
  w.string(value);
  return out;
}

}  // namespace quillmar::json

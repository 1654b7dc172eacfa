// Where the body of a JSON string literal ends, for code that reads literals in place.
#pragma once

namespace quillmar::json {

// Its closing quote, or, when an escape in it does not read, where that escape starts.
struct LiteralEnd {
  const char* at;
  bool ok;
};

}  // namespace quillmar::json

// The largest integer canonical JSON writes: beyond 2^53 - 1 a number has no canonical text, so
// a value there has no canonical bytes (and a record holding it no id).
#pragma once

#include <cstdint>

namespace quillmar::json {

inline constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;  // 2^53 - 1

}  // namespace quillmar::json

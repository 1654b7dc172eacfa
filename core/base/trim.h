// Text a person pasted (a key in hex, say) with whitespace around it: the value without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/utf8.h"

namespace quillmar {

// The characters of Unicode's White_Space property, the set str.strip() and most languages' trim
// remove: a key copied from a terminal or a document may carry a no-break or an ideographic space.
constexpr bool is_unicode_whitespace(int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` without leading and trailing whitespace. Bytes that are not valid UTF-8 are never trimmed.
constexpr std::string_view trim_whitespace(std::string_view s) {
  while (!s.empty()) {
    const Utf8Char c = decode_utf8(s, 0);
    if (c.code < 0 || !is_unicode_whitespace(c.code)) break;
    s.remove_prefix(c.length);
  }
  while (!s.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(s, start);
    if (c.code < 0 || start + c.length != s.size() || !is_unicode_whitespace(c.code)) break;
    s.remove_suffix(c.length);
  }
  return s;
}

}  // namespace quillmar

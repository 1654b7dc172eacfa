// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), decoded one character
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmar {

struct Utf8Char {
  size_t length;  // bytes taken: 1 to 4; 1 for a byte that does not begin a valid character
  int32_t code;   // the code point; -1 when the byte at `at` does not begin a valid character
};

// The character that starts at byte `at` of `s` (at < s.size()).
constexpr Utf8Char decode_utf8(std::string_view s, size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return {1, c};
  size_t length = 0;
  int32_t code = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, -1};
  }
  if (s.size() - at < length) return {1, -1};
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return {1, -1};
    code = (code << 6) | (b & 0x3F);
  }
  return {length, code};
}

// The length of the longest prefix of `s` that is valid UTF-8.
constexpr size_t utf8_valid_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char ch = decode_utf8(s, i);
    if (ch.code < 0) return i;
    i += ch.length;
  }
  return i;
}

constexpr bool is_utf8(std::string_view s) { return utf8_valid_prefix(s) == s.size(); }

}  // namespace quillmar

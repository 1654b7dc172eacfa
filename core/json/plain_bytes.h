// Byte arrays read straight from a JSON text, for the form canonical text gives them.
//
// A record is mostly byte arrays, and a strict reader that takes their elements one value at a
// time spends most of a receipt's reading there. An array written plainly -- "[", integers 0..255
// without sign, fraction, exponent or leading zero, separated by single commas, "]", with JSON
// whitespace allowed between any two of these (canonical text has none; Python writes ", ") -- is
// read here in 64-byte blocks instead. Any other array is declined, whatever is wrong with it, and
// left to the strict reader, which words the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmar::json {

// The bytes `read_plain_bytes` reads beyond the text's end, whose content does not matter.
inline constexpr size_t kPlainBytesReadAhead = 64;

struct PlainBytes {
  const char* close = nullptr;  // the closing bracket; null when the array was declined
  size_t count = 0;             // its elements, in out[0..count)
  bool spaced = false;          // whitespace stood between its tokens: not its canonical spelling
};

// Reads the array whose "[" is at `open`, in a text that ends at `end` and is followed by
// `kPlainBytesReadAhead` readable bytes. The elements are written from the start of `out`, which
// grows as needed and may be left longer than `count`; a declined array leaves it in any state.
PlainBytes read_plain_bytes(const char* open, const char* end, std::vector<uint8_t>& out);

// The same, a byte at a time: what builds without SSE2 use, and the reference tests hold the
// vector form to.
PlainBytes read_plain_bytes_portable(const char* open, const char* end, std::vector<uint8_t>& out);

}  // namespace quillmar::json

#include "core/json/member_array.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmar::json {
namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte at or after `i` that is a quote or a backslash (in a string) or, with `brackets`,
// a quote or a bracket (outside one); `n` when there is none before `n`. Reads up to 15 bytes past
// `n`, which the padding holds.
size_t next_of_interest(const char* p, size_t i, size_t n, bool brackets) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // '[' and '{' differ in one bit (0x20), and so do ']' and '}': with that bit set, each pair is one
  // comparison, which no other byte passes.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  while (i < n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmpeq_epi8(v, quote);
    if (brackets) {
      const __m128i folded = _mm_or_si128(v, fold);
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    } else {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, backslash));
    }
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hit));
    if (mask != 0) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
      return at < n ? at : n;
    }
    i += 16;
  }
  return n;
#else
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '"') return i;
    if (brackets ? (c == '[' || c == ']' || c == '{' || c == '}') : c == '\\') return i;
  }
  return n;
#endif
}

// One past the quote that closes the string opened at `i`; `n` when it does not close.
size_t string_end(const char* p, size_t i, size_t n) {
  ++i;
  for (;;) {
    i = next_of_interest(p, i, n, false);
    if (i >= n) return n;
    if (p[i] == '"') return i + 1;
    i += 2;  // a backslash and the byte it escapes
  }
}

}  // namespace

namespace {

// The elements of the array whose '[' is at `i`, each an object or an array, with whitespace and
// single commas between them; `out.close` is its ']'.
bool split_elements(const char* p, size_t i, size_t n, MemberArray& out) {
  out.open = i++;
  bool want_element = true;  // at the start, and after a comma
  bool any = false;
  for (;;) {
    while (i < n && is_space(p[i])) ++i;
    if (i >= n) return false;
    const char c = p[i];
    if (c == ']') {
      if (any && want_element) return false;  // a comma before the bracket
      out.close = i;
      return true;
    }
    if (c == ',') {
      if (want_element) return false;
      want_element = true;
      ++i;
      continue;
    }
    if ((c != '{' && c != '[') || !want_element) return false;
    // One element: to the bracket that brings the depth back.
    const size_t begin = i;
    size_t inner = 1;
    ++i;
    while (inner > 0) {
      i = next_of_interest(p, i, n, true);
      if (i >= n) return false;
      const char b = p[i];
      if (b == '"') {
        i = string_end(p, i, n);
        if (i >= n) return false;
        continue;
      }
      if (b == '[' || b == '{') {
        ++inner;
      } else {
        --inner;
      }
      ++i;
    }
    out.elements.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(i)});
    any = true;
    want_element = false;
  }
}

}  // namespace

bool find_member_array(PaddedText padded, std::string_view key, MemberArray& out) {
  const std::string_view text = padded.text;
  const char* p = text.data();
  const size_t n = text.size();
  out.elements.clear();
  if (n > kMaxTextSize) return false;

  // Up to the array: the root object's members, at depth 1, are looked at by name.
  size_t depth = 0;
  size_t i = 0;
  for (;;) {
    i = next_of_interest(p, i, n, true);
    if (i >= n) return false;
    const char c = p[i];
    if (c == '"') {
      const size_t end = string_end(p, i, n);
      if (end >= n) return false;
      const bool named = depth == 1 && end - i == key.size() + 2 && std::memcmp(p + i + 1, key.data(), key.size()) == 0;
      i = end;
      if (!named) continue;
      size_t j = i;
      while (j < n && is_space(p[j])) ++j;
      if (j >= n || p[j] != ':') continue;
      ++j;
      while (j < n && is_space(p[j])) ++j;
      if (j >= n || p[j] != '[') return false;  // the member is there, but not an array
      return split_elements(p, j, n, out);
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (depth-- == 0) {
      return false;
    }
    ++i;
  }
}

bool find_root_array(PaddedText padded, MemberArray& out) {
  const std::string_view text = padded.text;
  out.elements.clear();
  if (text.size() > kMaxTextSize) return false;
  const size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '[') return false;
  if (!split_elements(text.data(), first, text.size(), out)) return false;
  return text.find_first_not_of(" \t\n\r", out.close + 1) == std::string_view::npos;
}

}  // namespace quillmar::json

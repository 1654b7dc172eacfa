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

size_t element_end(const char* p, size_t i, size_t n);

// The elements of the array whose '[' is at `i`, each an object or an array, with whitespace and
// single commas between them; `out.close` is its ']'.
bool split_elements(const char* p, size_t i, size_t n, MemberArray& out, const ElementTaker* take) {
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
    const size_t begin = i;
    const size_t taken = take != nullptr ? (*take)(begin) : 0;
    i = taken > begin && taken <= n ? taken : element_end(p, i + 1, n);
    if (i > n) return false;
    out.elements.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(i)});
    any = true;
    want_element = false;
  }
}

// The quotes, backslashes, opening and closing brackets among the 64 bytes at `p`, a bit per byte
// (the first byte lowest).
struct Masks {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

Masks masks_of(const char* p) {
  Masks m;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i fold = _mm_set1_epi8(0x20);  // '[' | 0x20 is '{', ']' | 0x20 is '}'
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i folded = _mm_or_si128(v, fold);
    auto bits = [&](__m128i eq) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(eq))} << (16 * k); };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.open |= bits(_mm_cmpeq_epi8(folded, open));
    m.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
#else
  for (int k = 0; k < 64; ++k) {
    const char c = p[k];
    m.quote |= uint64_t{c == '"'} << k;
    m.backslash |= uint64_t{c == '\\'} << k;
    m.open |= uint64_t{c == '[' || c == '{'} << k;
    m.close |= uint64_t{c == ']' || c == '}'} << k;
  }
#endif
  return m;
}

// The bytes escaped by a backslash: the byte after each run of backslashes of odd length. `carry`
// is 1 when the block before ended in such a run (its first byte is escaped), and is set for the
// next block.
uint64_t escaped_bytes(uint64_t backslash, uint64_t& carry) {
  constexpr uint64_t kEven = 0x5555555555555555;  // bits at even positions
  backslash &= ~carry;  // a backslash escaped by the block before escapes nothing
  const uint64_t follows_backslash = (backslash << 1) | carry;
  // Runs starting at odd positions, added to the backslashes: each run's carry lands one past its
  // end, and the parity of where it started tells odd runs from even ones.
  const uint64_t odd_starts = backslash & ~kEven & ~follows_backslash;
  uint64_t even_start_ends = 0;
  carry = __builtin_add_overflow(odd_starts, backslash, &even_start_ends) ? 1 : 0;
  const uint64_t invert = even_start_ends << 1;
  return (kEven ^ invert) & follows_backslash;
}

// Each bit set from the one before it on up to the next set bit, exclusive: the bytes from each
// opening quote up to its closing one.
uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// One past the bracket that closes the element whose opening bracket is just before `i`, found 64
// bytes at a time; past `n` when the text ends first. Reads up to 63 bytes past `n`.
size_t element_end(const char* p, size_t i, size_t n) {
  size_t depth = 1;
  uint64_t in_string = 0;  // all ones when the block before ended inside a string
  uint64_t escape_carry = 0;
  for (; i < n; i += 64) {
    const Masks m = masks_of(p + i);
    const uint64_t valid = n - i >= 64 ? ~uint64_t{0} : (uint64_t{1} << (n - i)) - 1;
    const uint64_t backslash = m.backslash & valid;
    const uint64_t escaped = (backslash | escape_carry) != 0 ? escaped_bytes(backslash, escape_carry) : 0;
    const uint64_t strings = prefix_xor(m.quote & ~escaped & valid) ^ in_string;
    in_string = static_cast<uint64_t>(static_cast<int64_t>(strings) >> 63);
    // A byte after an odd run of backslashes is neither a quote nor a bracket, in a string or not
    // (outside one, a backslash is a fault the reader finds).
    for (uint64_t b = (m.open | m.close) & ~strings & ~escaped & valid; b != 0; b &= b - 1) {
      const int at = std::countr_zero(b);
      if ((m.open >> at) & 1) {
        ++depth;
      } else if (--depth == 0) {
        return i + static_cast<size_t>(at) + 1;
      }
    }
  }
  return n + 1;
}

}  // namespace

namespace {

bool find_member_array_taking(PaddedText padded, std::string_view key, MemberArray& out, const ElementTaker* take) {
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
      return split_elements(p, j, n, out, take);
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (depth-- == 0) {
      return false;
    }
    ++i;
  }
}

}  // namespace

bool find_member_array(PaddedText padded, std::string_view key, MemberArray& out) {
  return find_member_array_taking(padded, key, out, nullptr);
}

bool find_member_array(PaddedText padded, std::string_view key, MemberArray& out, ElementTaker take) {
  return find_member_array_taking(padded, key, out, &take);
}

bool find_root_array(PaddedText padded, MemberArray& out) {
  const std::string_view text = padded.text;
  out.elements.clear();
  if (text.size() > kMaxTextSize) return false;
  const size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '[') return false;
  if (!split_elements(text.data(), first, text.size(), out, nullptr)) return false;
  return text.find_first_not_of(" \t\n\r", out.close + 1) == std::string_view::npos;
}

}  // namespace quillmar::json

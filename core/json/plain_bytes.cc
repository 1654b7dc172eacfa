#include "core/json/plain_bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmar::json {

namespace {

constexpr bool is_space(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What a 64-byte block holds, a bit per byte (first byte lowest), and the value of the number that
// each digit ends if the number ends there: `value[1 + i]` for byte i, `value[0]` being the block
// before's last. A value is exact up to 255; `over` marks digits where it is larger.
struct Block {
  uint64_t digit = 0;
  uint64_t comma = 0;
  uint64_t space = 0;  // JSON whitespace: space, tab, line feed, carriage return
  uint64_t zero = 0;   // the digit 0
  uint64_t over = 0;
  alignas(16) uint8_t value[80] = {};
};

// The last two bytes of the block before, as the next block's numbers need them.
struct Carry {
  unsigned digit1 = 0, digit2 = 0;  // digit values of the last and second-last bytes (0 if not digits)
  bool is_digit1 = false;
};

// One byte at a time: the reference the vector form below must agree with, and the form used
// where that one is not compiled.
void scan_block_portable(const char* p, Carry& carry, Block& b) {
  b.value[0] = b.value[64];
  unsigned d1 = carry.digit1, d2 = carry.digit2;
  bool is1 = carry.is_digit1;
  b.digit = b.comma = b.space = b.zero = b.over = 0;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const bool is = c - unsigned{'0'} <= 9;
    const unsigned d = is ? c - unsigned{'0'} : 0;
    const unsigned value = d + 10 * d1 + (is1 ? 100 * d2 : 0);
    b.digit |= uint64_t{is} << i;
    b.comma |= uint64_t{c == ','} << i;
    b.space |= uint64_t{is_space(c)} << i;
    b.zero |= uint64_t{c == '0'} << i;
    b.over |= uint64_t{value > 255} << i;
    b.value[1 + i] = static_cast<uint8_t>(std::min(value, 255u));
    d2 = d1;
    d1 = d;
    is1 = is;
  }
  carry = {d1, d2, is1};
}

#if defined(__SSE2__)
// Sixteen bytes at a time with SSE2, which every x86-64 has: no dispatch at run time is needed.
// Numbers are summed in saturating bytes; a sum that saturated is over 255.
struct VectorCarry {
  __m128i digits = _mm_setzero_si128();   // the previous 16 bytes' digit values (0 if not digits)
  __m128i is_digit = _mm_setzero_si128();
};

inline __m128i times10(__m128i x) {  // exact for digits
  const __m128i x2 = _mm_add_epi8(x, x);
  const __m128i x8 = _mm_add_epi8(_mm_add_epi8(x2, x2), _mm_add_epi8(x2, x2));
  return _mm_add_epi8(x8, x2);
}

inline __m128i overflowed(__m128i saturated, __m128i a, __m128i b) {
  return _mm_andnot_si128(_mm_cmpeq_epi8(saturated, _mm_add_epi8(a, b)), _mm_set1_epi8(-1));
}

inline uint64_t mask16(__m128i m, int k) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(m))} << (16 * k); }

void scan_block_sse2(const char* p, VectorCarry& carry, Block& b) {
  b.value[0] = b.value[64];
  b.digit = b.comma = b.space = b.zero = b.over = 0;
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i three = _mm_set1_epi8(3);
  const __m128i two = _mm_set1_epi8(2);
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i d = _mm_sub_epi8(v, zero_char);
    const __m128i is = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);  // d <= 9, unsigned
    const __m128i dz = _mm_and_si128(d, is);
    // The digits one and two bytes back, reaching into the previous sixteen.
    const __m128i d1 = _mm_or_si128(_mm_slli_si128(dz, 1), _mm_srli_si128(carry.digits, 15));
    const __m128i is1 = _mm_or_si128(_mm_slli_si128(is, 1), _mm_srli_si128(carry.is_digit, 15));
    const __m128i d2 = _mm_and_si128(_mm_or_si128(_mm_slli_si128(dz, 2), _mm_srli_si128(carry.digits, 14)), is1);
    // 100 * d2, saturating: only 0..2 keep a byte.
    const __m128i c = _mm_min_epu8(d2, three);
    const __m128i c4 = _mm_add_epi8(_mm_add_epi8(c, c), _mm_add_epi8(c, c));
    const __m128i c16 = _mm_add_epi8(_mm_add_epi8(c4, c4), _mm_add_epi8(c4, c4));
    const __m128i c32 = _mm_add_epi8(c16, c16);
    const __m128i c64 = _mm_add_epi8(c32, c32);
    const __m128i hundreds = _mm_adds_epu8(_mm_adds_epu8(c64, c32), c4);
    const __m128i tens = times10(d1);
    const __m128i partial = _mm_adds_epu8(hundreds, tens);
    const __m128i value = _mm_adds_epu8(partial, dz);
    const __m128i over = _mm_or_si128(_mm_cmpgt_epi8(d2, two),
                                      _mm_or_si128(overflowed(partial, hundreds, tens), overflowed(value, partial, dz)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.value + 1 + 16 * k), value);
    b.digit |= mask16(is, k);
    b.comma |= mask16(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), k);
    const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    b.space |= mask16(space, k);
    b.zero |= mask16(_mm_cmpeq_epi8(v, zero_char), k);
    b.over |= mask16(over, k);
    carry.digits = dz;
    carry.is_digit = is;
  }
}
#endif

// The scan over blocks, shared by both forms of reading a block.
template <class ScanCarry, void (*scan)(const char*, ScanCarry&, Block&)>
PlainBytes read_blocks(const char* open, const char* end, std::vector<uint8_t>& out) {
  const char* p = open + 1;
  if (p >= end) return {};
  if (*p == ']') return {p, 0};
  Block b;
  ScanCarry carry;
  size_t count = 0;
  bool bad = false;
  bool any_digit = false;
  bool spaced = false;
  // Whether the last byte before the block that is not whitespace is the "[" or a comma: then the
  // next such byte must start a number. `digits` and `zero starts` of the block before, for a run
  // of four digits or a leading zero across the boundary.
  bool after_separator = true;
  uint64_t digits_before = 0, zero_start_before = 0;
  while (p < end) {
    scan(p, carry, b);
    uint64_t known = b.digit | b.comma | b.space;
    const size_t left = static_cast<size_t>(end - p);
    if (left < 64) known &= (uint64_t{1} << left) - 1;  // the text ends inside this block
    const uint64_t other = ~known;
    const int stop = other == 0 ? 64 : std::countr_zero(other);
    const uint64_t region = stop == 64 ? ~uint64_t{0} : (uint64_t{1} << stop) - 1;
    const uint64_t through_stop = stop == 64 ? region : region | (uint64_t{1} << stop);
    const uint64_t digits = b.digit & region;
    const uint64_t commas = b.comma & region;
    const uint64_t spaces = b.space & region;
    spaced |= spaces != 0;
    // The bytes whose last byte before them other than whitespace is a comma or the "[": a seed
    // right after each comma carries through the run of whitespace that follows it (adding the seed
    // to the run clears it and sets the byte after it).
    const uint64_t seeds = (commas << 1) | uint64_t{after_separator};
    const uint64_t after = (seeds & ~spaces) | ((spaces + (seeds & spaces)) & ~spaces);
    // Between the brackets, what is not whitespace is runs of digits with exactly one comma between
    // each two: every run starts after a separator, and no comma does.
    const uint64_t back1 = (digits << 1) | (digits_before >> 63);
    const uint64_t back2 = (digits << 2) | (digits_before >> 62);
    const uint64_t back3 = (digits << 3) | (digits_before >> 61);
    const uint64_t starts = digits & ~back1;
    bad |= (starts & ~after) != 0;
    bad |= (commas & after) != 0;
    // Each run: at most three digits, no leading zero, at most 255.
    const uint64_t zero_starts = starts & b.zero;
    bad |= (digits & back1 & back2 & back3) != 0;
    bad |= (digits & ((zero_starts << 1) | zero_start_before)) != 0;
    bad |= (digits & b.over) != 0;
    any_digit |= digits != 0;
    // An element ends at the byte after its last digit: `value` holds it there.
    const uint64_t ends = ~b.digit & back1 & through_stop;
    if (out.size() < count + 64) out.resize(std::max(out.size() * 2, count + 64));
    uint8_t* dst = out.data() + count;
    for (uint64_t e = ends; e != 0; e &= e - 1) *dst++ = b.value[std::countr_zero(e)];
    count = static_cast<size_t>(dst - out.data());
    if (stop < 64) {
      // The bracket must follow a number, or nothing at all ("[ ]").
      const bool after_comma_or_open = ((after >> stop) & 1) != 0;
      if (p + stop >= end || p[stop] != ']' || bad || (after_comma_or_open && any_digit)) return {};
      return {p + stop, count, spaced};
    }
    const uint64_t solid = digits | commas;
    if (solid != 0) after_separator = ((commas >> (63 - std::countl_zero(solid))) & 1) != 0;
    digits_before = digits;
    zero_start_before = zero_starts >> 63;
    p += 64;
  }
  return {};
}

}  // namespace

PlainBytes read_plain_bytes(const char* open, const char* end, std::vector<uint8_t>& out) {
#if defined(__SSE2__)
  return read_blocks<VectorCarry, scan_block_sse2>(open, end, out);
#else
  return read_blocks<Carry, scan_block_portable>(open, end, out);
#endif
}

PlainBytes read_plain_bytes_portable(const char* open, const char* end, std::vector<uint8_t>& out) {
  return read_blocks<Carry, scan_block_portable>(open, end, out);
}

}  // namespace quillmar::json

#include "core/json/canonical.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/json/safe_integer.h"

namespace quillmar::json {
namespace {

// How each byte is written inside a string: 0 unchanged, otherwise the escape's second char,
// 'u' for the six-character \u00XX form.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// "0," .. "255," packed with their lengths: the text in the low four bytes (first character
// lowest, so a little-endian store writes it in order), the length above. One load per element.
constexpr std::array<uint64_t, 256> make_byte_table() {
  std::array<uint64_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    char digits[3];
    int n = 0;
    int v = i;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    uint64_t text = 0;
    for (int j = 0; j < n; ++j) text |= uint64_t(uint8_t(digits[n - 1 - j])) << (8 * j);
    text |= uint64_t{','} << (8 * n);
    t[i] = text | uint64_t(n + 1) << 32;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kByteText = make_byte_table();
static_assert(std::endian::native == std::endian::little, "kByteText is laid out for little-endian stores");

// Shortest round-trip digits of a finite, non-zero |x| and its exponent n: |x| = 0.d1...dk * 10^n.
struct Shortest {
  char digits[24];
  int count;
  int n;
};
// The digits of |x| when it is a short decimal: m / 10^k for an integer m < 2^50 and k <= 8, the
// smallest such k, with the double division m / 10^k giving back x. Then the decimal m * 10^-k
// reads back as x, and it is the shortest that does: near x the doubles are less than a quarter
// of 10^-k apart, so no other decimal with k places or fewer reads back as x, and one with more
// places and fewer digits would be ten times too small. Most doubles met in practice (0.5, 2.75,
// 0.1) take this path instead of the general shortest-digits search.
bool short_decimal_digits(double ax, Shortest& s) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  for (int k = 0; k < static_cast<int>(std::size(kPow10)); ++k) {
    const double m = ax * kPow10[k];
    if (m >= 0x1p50) return false;
    if (m != std::floor(m) || m / kPow10[k] != ax) continue;
    auto mi = static_cast<uint64_t>(m);
    int n = -k;
    while (mi % 10 == 0) {  // m > 0: x is finite and not zero
      mi /= 10;
      ++n;
    }
    auto r = std::to_chars(s.digits, s.digits + sizeof s.digits, mi);
    s.count = static_cast<int>(r.ptr - s.digits);
    s.n = n + s.count;
    return true;
  }
  return false;
}

Shortest shortest_digits(double ax) {
  Shortest s{};
  if (short_decimal_digits(ax, s)) return s;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
  const char* p = buf;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') s.digits[s.count++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
  s.n = exp + 1;
  return s;
}

void append_ecmascript(std::string& out, double x) {
  if (x == 0) {  // both zeros
    out.push_back('0');
    return;
  }
  if (x < 0) out.push_back('-');
  Shortest s = shortest_digits(std::fabs(x));
  const int k = s.count;
  const int n = s.n;
  std::string_view d(s.digits, k);
  if (k <= n && n <= 21) {
    out.append(d);
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(d.substr(0, n));
    out.push_back('.');
    out.append(d.substr(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(-n, '0');
    out.append(d);
  } else {
    out.push_back(d[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(d.substr(1));
    }
    out.push_back('e');
    const int e = n - 1;
    out.push_back(e > 0 ? '+' : '-');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, e > 0 ? e : -e);
    out.append(buf, r.ptr);
  }
}

// The first UTF-16 code unit of the code point starting at p, and its second unit (or 0).
std::pair<uint16_t, uint16_t> utf16_units_at(const unsigned char* p) {
  uint32_t cp;
  if (p[0] < 0x80) {
    cp = p[0];
  } else if (p[0] < 0xE0) {
    cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  } else if (p[0] < 0xF0) {
    cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  } else {
    cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
  if (cp < 0x10000) return {static_cast<uint16_t>(cp), 0};
  cp -= 0x10000;
  return {static_cast<uint16_t>(0xD800 + (cp >> 10)), static_cast<uint16_t>(0xDC00 + (cp & 0x3FF))};
}

}  // namespace

std::string unsafe_integer_message(std::string_view decimal) {
  std::string m = "integer ";
  m.append(decimal);
  m.append(" exceeds the I-JSON safe range required by JCS");
  return m;
}

static std::string unsafe_double_message(std::string_view decimal) {
  std::string m = "number ";
  m.append(decimal);
  m.append(" would serialize as an integer outside the I-JSON safe range required by JCS");
  return m;
}

bool key_less(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  if (i == common) return a.size() < b.size();
  // Back up to the start of the code point holding the first difference; both strings agree
  // up to there, so both have a code point starting at the same offset.
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  auto ua = utf16_units_at(reinterpret_cast<const unsigned char*>(a.data()) + i);
  auto ub = utf16_units_at(reinterpret_cast<const unsigned char*>(b.data()) + i);
  return ua < ub;
}

void CanonicalWriter::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
}

Result<void> CanonicalWriter::status() const {
  if (failed_) return std::unexpected(Error{ErrorCode::NotCanonical, error_});
  return {};
}

void CanonicalWriter::uint(uint64_t n) {
  const bool comma = need_comma_;
  need_comma_ = true;
  if (failed_) return;
  if (n < 256) {  // bytes, the most common number by far
    put(1 + 4, [&](char* p) {
      *p = ',';
      p += comma;
      const uint64_t e = kByteText[n];
      const auto text = static_cast<uint32_t>(e);
      std::memcpy(p, &text, 4);
      return p + (e >> 32) - 1;  // without the table's comma
    });
    return;
  }
  if (n > kMaxSafeInteger) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return fail(unsafe_integer_message(std::string_view(buf, r.ptr)));
  }
  put(1 + 20, [&](char* p) {
    *p = ',';
    p += comma;
    return std::to_chars(p, p + 20, n).ptr;
  });
}

void CanonicalWriter::uints(std::span<const uint64_t> run) {
  for (uint64_t n : run) {
    if (n >= 256) {  // not a byte run: element by element
      for (uint64_t m : run) uint(m);
      return;
    }
  }
  const bool comma = need_comma_;
  need_comma_ = need_comma_ || !run.empty();
  if (failed_ || run.empty()) return;
  put(1 + 4 * run.size(), [&](char* p) {
    *p = ',';
    p += comma;
    for (uint64_t n : run) {
      const uint64_t e = kByteText[n];
      const auto text = static_cast<uint32_t>(e);
      std::memcpy(p, &text, 4);
      p += e >> 32;  // with the table's comma
    }
    return p - 1;  // without the last one
  });
}

void CanonicalWriter::integer(int64_t n) {
  const bool comma = need_comma_;
  need_comma_ = true;  // a value without canonical form still takes its place, as in uint()
  // -(2^53 - 1) is the smallest safe value; the comparison avoids negating INT64_MIN. Typed
  // values (a score, say) reach here with either sign, so the upper bound is checked as well.
  if (n < -static_cast<int64_t>(kMaxSafeInteger) || n > static_cast<int64_t>(kMaxSafeInteger)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return fail(unsafe_integer_message(std::string_view(buf, r.ptr)));
  }
  if (failed_) return;
  put(1 + 20, [&](char* p) {
    *p = ',';
    p += comma;
    return std::to_chars(p, p + 20, n).ptr;
  });
}

void CanonicalWriter::number(double x) {
  const bool comma = need_comma_;
  need_comma_ = true;  // a value without canonical form still takes its place, as in uint()
  if (!std::isfinite(x)) return fail(std::string(kNonFiniteMessage));
  const double ax = std::fabs(x);
  if (ax > static_cast<double>(kMaxSafeInteger) && ax < 1e21) {
    // Such a double is an integer: its shortest digits padded with zeros are its plain form.
    Shortest s = shortest_digits(ax);
    std::string plain = x < 0 ? "-" : "";
    plain.append(s.digits, s.count);
    plain.append(s.n - s.count, '0');
    return fail(unsafe_double_message(plain));
  }
  if (failed_) return;
  if (comma) out_.push_back(',');
  append_ecmascript(out_, x);
}

// Kept out of line so that the common case, inline in the header, stays small.
[[gnu::noinline]] void CanonicalWriter::quoted_escaped(std::string_view s, size_t clean, bool comma, bool is_key) {
  put(2 + clean, [&](char* p) {
    *p = ',';
    p += comma;
    *p++ = '"';
    return copy_to(p, s.substr(0, clean));
  });
  size_t run = clean;  // start of the pending unescaped run
  for (size_t i = clean; i < s.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(s[i]);
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out_.append(u, 6);
    } else {
      const char two[2] = {'\\', e};
      out_.append(two, 2);
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
  if (is_key) out_.push_back(':');
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p, or -1.
int32_t hex4(const char* p) {
  int32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p[k]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// The length of the run from p that holds neither a quote nor a backslash: eight bytes at a time,
// then byte by byte. The caller's text ends in an unescaped quote, so the scan stops inside it.
size_t plain_run(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  size_t i = 0;
  for (;;) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);  // the parser's padding makes eight bytes past any quote readable
    if (has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'))) break;
    i += 8;
  }
  while (p[i] != '"' && p[i] != '\\') ++i;
  return i;
}

// The code point of the escape at p (p[0] is the backslash) and the escape's length; -1 when it
// does not read.
std::pair<int32_t, size_t> read_escape(const char* p) {
  switch (p[1]) {
    case '"': return {'"', 2};
    case '\\': return {'\\', 2};
    case '/': return {'/', 2};
    case 'b': return {'\b', 2};
    case 'f': return {'\f', 2};
    case 'n': return {'\n', 2};
    case 'r': return {'\r', 2};
    case 't': return {'\t', 2};
    case 'u': break;
    default: return {-1, 0};
  }
  const int32_t unit = hex4(p + 2);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return {-1, 0};
  if (unit < 0xD800 || unit > 0xDBFF) return {unit, 6};
  if (p[6] != '\\' || p[7] != 'u') return {-1, 0};
  const int32_t low = hex4(p + 8);
  if (low < 0xDC00 || low > 0xDFFF) return {-1, 0};
  return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 12};
}

// Appends one code point in canonical string form: escaped as the canonical form escapes it, or
// as its UTF-8 bytes.
void append_code_point(std::string& out, int32_t cp) {
  if (cp < 0x80) {
    const char e = kEscape[static_cast<unsigned char>(cp)];
    if (e == 0) {
      out.push_back(static_cast<char>(cp));
    } else if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', hex[cp >> 4], hex[cp & 15]};
      out.append(u, 6);
    } else {
      const char two[2] = {'\\', e};
      out.append(two, 2);
    }
    return;
  }
  char b[4];
  size_t n;
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | cp >> 6);
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | cp >> 12);
    b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | cp >> 18);
    b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

// One character of a canonical string: its code point, and where the next begins. The terminator
// (the unescaped closing quote) reads as -1.
std::pair<int32_t, const char*> canonical_char(const char* p) {
  const auto c = static_cast<unsigned char>(*p);
  if (c == '"') return {-1, p};
  if (c == '\\') {
    if (p[1] == 'u') return {hex4(p + 2), p + 6};
    switch (p[1]) {
      case 'b': return {'\b', p + 2};
      case 'f': return {'\f', p + 2};
      case 'n': return {'\n', p + 2};
      case 'r': return {'\r', p + 2};
      case 't': return {'\t', p + 2};
      default: return {static_cast<unsigned char>(p[1]), p + 2};  // \" and \\ //
    }
  }
  if (c < 0x80) return {c, p + 1};
  if (c < 0xE0) return {(c & 0x1F) << 6 | (p[1] & 0x3F), p + 2};
  if (c < 0xF0) return {(c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F), p + 3};
  return {(c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F), p + 4};
}

// A code point's place in UTF-16 order: its first code unit, then (for a pair) the code point.
uint64_t utf16_rank(int32_t cp) {
  const uint64_t first = cp < 0x10000 ? static_cast<uint64_t>(cp) : 0xD800 + ((static_cast<uint64_t>(cp) - 0x10000) >> 10);
  return first << 32 | static_cast<uint32_t>(cp);
}

}  // namespace

LiteralEnd CanonicalWriter::literal(const char* body, bool is_key) {
  const bool comma = need_comma_;
  const size_t mark = out_.size();
  const bool was_failed = failed_;
  need_comma_ = !is_key;
  const char* p = body;
  // The common case first: no escape, one run up to the closing quote.
  size_t run = plain_run(p);
  if (!failed_) {
    put(run + 4, [&](char* o) {
      *o = ',';
      o += comma;
      *o++ = '"';
      std::memcpy(o, p, run);
      return o + run;
    });
  }
  p += run;
  while (*p == '\\') {
    const auto [cp, length] = read_escape(p);
    if (cp < 0) {
      if (!was_failed) out_.resize(mark);
      need_comma_ = comma;
      return {p, false};
    }
    if (!failed_) append_code_point(out_, cp);
    p += length;
    run = plain_run(p);
    if (!failed_) out_.append(p, run);
    p += run;
  }
  if (!failed_) {
    out_.push_back('"');
    if (is_key) out_.push_back(':');
  }
  return {p, true};
}

bool canonical_key_less(const char* a, const char* b) {
  // Equal bytes up to the first difference hold the same characters: canonical forms are unique
  // and no character's form is a prefix of another's. Without a backslash before it, the
  // difference lies in one UTF-8 character or at a terminator, read from its first byte.
  size_t i = 0;
  bool escapes = false;
  while (a[i] == b[i]) {
    if (a[i] == '"') return false;  // equal
    escapes |= a[i] == '\\';
    ++i;
  }
  if (!escapes) {
    size_t start = i;
    while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
    if (a[start] == '"') return true;  // a ends where b goes on: a prefix sorts first
    if (b[start] == '"') return false;
    if (a[start] != '\\' && b[start] != '\\') {
      return utf16_rank(canonical_char(a + start).first) < utf16_rank(canonical_char(b + start).first);
    }
  }
  // The general case: character by character from the start.
  for (;;) {
    const auto [ca, na] = canonical_char(a);
    const auto [cb, nb] = canonical_char(b);
    if (ca != cb) {
      if (ca < 0) return true;
      if (cb < 0) return false;
      return utf16_rank(ca) < utf16_rank(cb);
    }
    if (ca < 0) return false;
    a = na;
    b = nb;
  }
}

bool canonical_key_equal(const char* a, const char* b) {
  size_t i = 0;
  while (a[i] == b[i]) {
    if (a[i] == '"') return true;
    ++i;
  }
  return false;
}

std::string canonical_string_text(const char* body) {
  std::string out;
  for (;;) {
    const auto [cp, next] = canonical_char(body);
    if (cp < 0) return out;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      out.append(body, next);  // raw UTF-8: unchanged
    }
    body = next;
  }
}

void CanonicalWriter::hex(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const bool comma = need_comma_;
  need_comma_ = true;
  if (failed_) return;
  put(3 + 2 * b.size(), [&](char* p) {
    *p = ',';
    p += comma;
    *p++ = '"';
    for (const uint8_t byte : b) {
      *p++ = kDigits[byte >> 4];
      *p++ = kDigits[byte & 0xf];
    }
    *p++ = '"';
    return p;
  });
}

void CanonicalWriter::bytes(std::span<const uint8_t> b) {
  const bool comma = need_comma_;
  need_comma_ = true;
  if (failed_) return;
  put(3 + 4 * b.size(), [&](char* p) {
    *p = ',';
    p += comma;
    *p++ = '[';
    if (b.empty()) {
      *p++ = ']';
      return p;
    }
    auto one = [&](uint8_t byte) {
      const uint64_t e = kByteText[byte];
      const auto text = static_cast<uint32_t>(e);
      std::memcpy(p, &text, 4);
      p += e >> 32;
    };
    const uint8_t* in = b.data();
    const uint8_t* end = in + b.size();
    for (; end - in >= 4; in += 4) {
      one(in[0]);
      one(in[1]);
      one(in[2]);
      one(in[3]);
    }
    for (; in < end; ++in) one(*in);
    p[-1] = ']';  // replaces the last comma
    return p;
  });
}

void CanonicalWriter::value(const JsonValue& v) {
  using T = JsonValue::Type;
  switch (v.type()) {
    case T::Null: return null();
    case T::Bool: return boolean(v.as_bool());
    case T::UInt: return uint(v.as_uint());
    case T::NegInt: return integer(v.as_negint());
    case T::Double: return number(v.as_double());
    case T::String: return string(v.as_string());
    case T::Array:
      begin_array();
      for (const JsonValue& e : v.as_array()) value(e);
      return end_array();
    case T::Object: {
      const JsonObject& members = v.as_object();
      const auto less = [](const auto& x, const auto& y) { return key_less(x.first, y.first); };
      begin_object();
      if (std::is_sorted(members.begin(), members.end(), less)) {  // as read from canonical text
        for (const auto& m : members) {
          key(m.first);
          value(m.second);
        }
        return end_object();
      }
      std::vector<const std::pair<std::string, JsonValue>*> order;
      order.reserve(members.size());
      for (const auto& m : members) order.push_back(&m);
      std::sort(order.begin(), order.end(), [&](const auto* x, const auto* y) { return less(*x, *y); });
      for (const auto* m : order) {
        key(m->first);
        value(m->second);
      }
      return end_object();
    }
  }
}

Result<std::string> canonical_json(const JsonValue& value) {
  std::string out;
  CanonicalWriter w(out);
  w.value(value);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace quillmar::json

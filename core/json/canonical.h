// Canonical JSON (RFC 8785 with the I-JSON number range enforced): one byte sequence per value.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/json_value.h"
#include "core/json/literal_end.h"

namespace quillmar::json {

// Writes canonical bytes straight from typed structures. Callers emit object members already
// sorted by key (see `key_less`); a number without a canonical form makes the writer sticky-failed:
// later calls write nothing and `finish` reports the first error.
class CanonicalWriter {
 public:
  // Appends to `out`, which the writer does not clear.
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  void null() { scalar("null"); }
  void boolean(bool b) { scalar(b ? "true" : "false"); }
  void uint(uint64_t n);
  // Consecutive array elements, as uint() of each.
  void uints(std::span<const uint64_t> run);
  void integer(int64_t n);
  void number(double x);
  void string(std::string_view s) { quoted(s, false); }
  void digest(std::span<const uint8_t, 32> d) { bytes(d); }
  // A byte string as an array of integers 0..255.
  void bytes(std::span<const uint8_t> b);
  // A byte string as a string of lowercase hex digits, two per byte: how ids, keys and signatures
  // are shown to people and in the JSON of reports and answers.
  void hex(std::span<const uint8_t> b);
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  // Starts a member: the key and the colon. Commas between members and elements are automatic.
  void key(std::string_view k) { quoted(k, true); }
  // A value already in canonical form, written as one element or member value.
  void canonical(std::string_view bytes) { scalar(bytes); }

  // A string or key given as the body of a JSON string literal as it stands in a JSON text (after
  // its opening quote), written in canonical form without unescaping it anywhere first. The text's
  // parser must have checked the literal already: valid UTF-8, no raw control character, and an
  // unescaped closing quote. The escapes are checked here: an unknown escape, a \u without four
  // hex digits or a lone surrogate ends the literal with `ok` false and the writer unchanged.
  LiteralEnd string_literal(const char* body) { return literal(body, false); }
  LiteralEnd key_literal(const char* body) { return literal(body, true); }
  // Records a failure from elsewhere (a nested writer), as if this writer had met it.
  void fail_with(const Error& e) { fail(e.message); }
  // The failure met, handed over: the writer writes again from here on. A reader that goes on after
  // a value without canonical form uses this to find every such value. The failed value still
  // counts as a value: a comma goes before the next, so a member after it starts where a reader
  // of the output expects (after its comma).
  Error take_failure() {
    failed_ = false;
    return Error{ErrorCode::NotCanonical, std::move(error_)};
  }
  // A whole JSON value, members sorted.
  void value(const JsonValue& v);

  bool failed() const { return failed_; }
  [[nodiscard]] Result<void> status() const;

 private:
  // Appends what `fill(at)` writes, at most `max` bytes; `fill` returns the end of what it wrote.
  // One capacity check per call and no zero-filling, so the many small writes of a record stay
  // inline instead of each calling into the string's out-of-line append.
  template <class Fill>
  void put(size_t max, Fill&& fill) {
    const size_t old = out_.size();
    out_.resize_and_overwrite(old + max, [&](char* base, size_t) -> size_t { return fill(base + old) - base; });
  }
  void raw(char c) {
    if (!failed_) out_.push_back(c);
  }
  void separate() {
    if (need_comma_) raw(',');
  }
  void scalar(std::string_view s) {
    const bool comma = need_comma_;
    need_comma_ = true;
    if (failed_) return;
    put(s.size() + 1, [&](char* p) {
      *p = ',';
      return copy_to(p + comma, s);
    });
  }
  // Copies `s` to `p` and returns its end; texts of up to 16 bytes without a call into the C library.
  static char* copy_to(char* p, std::string_view s) {
    const size_t n = s.size();
    const char* d = s.data();
    if (n > 16) {
      std::memcpy(p, d, n);
    } else if (n >= 8) {
      std::memcpy(p, d, 8);
      std::memcpy(p + n - 8, d + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(p, d, 4);
      std::memcpy(p + n - 4, d + n - 4, 4);
    } else {
      for (size_t i = 0; i < n; ++i) p[i] = d[i];
    }
    return p + n;
  }
  void open(char c) {
    separate();
    raw(c);
    need_comma_ = false;
  }
  void close(char c) {
    raw(c);
    need_comma_ = true;
  }
  // A string or key: the separating comma, the quoted and escaped text, and the colon for a key.
  // Inline, so that for the constant keys of a record the compiler does the scan and the copy.
  void quoted(std::string_view s, bool is_key) {
    const bool comma = need_comma_;
    need_comma_ = !is_key;
    if (failed_) return;
    const size_t clean = unescaped_prefix(s);
    if (clean != s.size()) return quoted_escaped(s, clean, comma, is_key);
    put(s.size() + 4, [&](char* p) {
      *p = ',';
      p += comma;
      *p++ = '"';
      p = copy_to(p, s);
      *p++ = '"';
      *p = ':';
      return p + is_key;
    });
  }
  // The length of the leading part of `s` that is written as it is: eight bytes at a time while
  // none of them is a control character, a quote or a backslash, then byte by byte.
  static size_t unescaped_prefix(std::string_view s) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of v is below n (n <= 128); exact as a truth value.
    auto any_below = [](uint64_t v, uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      if (any_below(x, 0x20) | any_below(x ^ (kOnes * '"'), 1) | any_below(x ^ (kOnes * '\\'), 1)) break;
    }
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++i;
    }
    return i;
  }
  // The rest of `quoted` for a text that needs escapes, the first at `clean`.
  void quoted_escaped(std::string_view s, size_t clean, bool comma, bool is_key);
  LiteralEnd literal(const char* body, bool is_key);
  void fail(std::string message);

  std::string& out_;
  std::string error_;
  bool failed_ = false;
  bool need_comma_ = false;
};

// The canonical bytes of a JSON value.
[[nodiscard]] Result<std::string> canonical_json(const JsonValue& value);

// Canonical member order: keys compared as sequences of UTF-16 code units.
bool key_less(std::string_view a, std::string_view b);

// The same order for keys already written in canonical form: `a` and `b` point just after the
// opening quote of a canonical string, each ending at its unescaped closing quote.
bool canonical_key_less(const char* a, const char* b);
// True when two canonical strings hold the same text (canonical forms are unique).
bool canonical_key_equal(const char* a, const char* b);
// The text a canonical string holds, unescaped; `body` as for canonical_key_less.
std::string canonical_string_text(const char* body);

// The fixed failure texts, produced here and nowhere else.
std::string unsafe_integer_message(std::string_view decimal);
inline constexpr std::string_view kNonFiniteMessage = "non-finite number in JCS input";

}  // namespace quillmar::json

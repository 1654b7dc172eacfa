// Canonical JSON (RFC 8785 with the I-JSON number range enforced): one byte sequence per value.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/model/json_value.h"

namespace quillmar::model {

// Why a value has no canonical form. The message is one of the three fixed texts.
struct CanonError {
  std::string message;
  bool operator==(const CanonError&) const = default;
};

template <class T>
using CanonResult = std::expected<T, CanonError>;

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
  void integer(int64_t n);
  void number(double x);
  void string(std::string_view s);
  void digest(std::span<const uint8_t, 32> d) { bytes(d); }
  // A byte string as an array of integers 0..255.
  void bytes(std::span<const uint8_t> b);
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  // Starts a member: the key and the colon. Commas between members and elements are automatic.
  void key(std::string_view k);
  // A value already in canonical form, written as one element or member value.
  void canonical(std::string_view bytes) { scalar(bytes); }
  // Records a failure from elsewhere (a nested writer), as if this writer had met it.
  void fail_with(const CanonError& e) { fail(e.message); }
  // A whole JSON value, members sorted.
  void value(const JsonValue& v);

  bool failed() const { return failed_; }
  CanonResult<void> status() const;

 private:
  void raw(std::string_view s) {
    if (!failed_) out_.append(s);
  }
  void raw(char c) {
    if (!failed_) out_.push_back(c);
  }
  void separate() {
    if (need_comma_) raw(',');
  }
  void scalar(std::string_view s) {
    separate();
    raw(s);
    need_comma_ = true;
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
  void escaped(std::string_view s);
  void fail(std::string message);

  std::string& out_;
  std::string error_;
  bool failed_ = false;
  bool need_comma_ = false;
};

// The canonical bytes of a JSON value.
CanonResult<std::string> canonical_json(const JsonValue& value);

// Canonical member order: keys compared as sequences of UTF-16 code units.
bool key_less(std::string_view a, std::string_view b);

// The fixed failure texts, produced here and nowhere else.
std::string unsafe_integer_message(std::string_view decimal);
inline constexpr std::string_view kNonFiniteMessage = "non-finite number in JCS input";

}  // namespace quillmar::model

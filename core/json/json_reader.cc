#include "core/json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <deque>
#include <memory>

#include <simdjson.h>

#include "core/base/excerpt.h"
#include "core/base/utf8.h"
#include "core/json/error_location.h"
#include "core/json/plain_bytes.h"

namespace quillmar::json {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// One read in progress. Reads nest (a payload is read while its record is); the innermost is the
// thread's current one.
struct Context {
  uint32_t max_depth;
  // A fault of the text itself (its syntax, its depth, a number no double holds), as opposed to a
  // value of the wrong shape: the read adds where in the text it is.
  bool syntax_fault = false;
  error_code syntax_code = simdjson::SUCCESS;  // the parser's code for the fault, when it gave one
  // Where a fault lies when the parser's position says less: an escape that does not read, found
  // by a reader of literals.
  const char* fault_at = nullptr;
  // The end of the text: the padding the parser reads ahead into starts here.
  const char* text_end = nullptr;
  Context* outer = nullptr;
};

thread_local Context* current_read = nullptr;

struct Access {
  static Value make(void* impl, bool root, Context* ctx, uint32_t depth) { return Value(impl, root, ctx, depth); }
  static Context& ctx(Value& v) { return *static_cast<Context*>(v.ctx_); }
  static uint32_t depth(const Value& v) { return v.depth_; }
  static Status walk(Value& v, Events& events);
  // A literal that a reader of literals found an escape in that does not read fails the read there.
  static Status literal_end(Value& v, LiteralEnd end);
  // Why the integer getters refused a number: fractional, out of their range, or malformed.
  // Consumes the number.
  static Error refused_number(Value& v, std::string_view expected);
  // The raw text of a number, as the parser saw it.
  static std::string_view raw_token(Value& v) {
    if (v.root_) {
      std::string_view raw;
      if (static_cast<od::document*>(v.impl_)->raw_json_token().get(raw)) return {};
      return raw;
    }
    return static_cast<od::value*>(v.impl_)->raw_json_token();
  }
  // Calls `f` with the parser's document (at the root) or value: both offer the same getters.
  template <class F>
  static auto with(Value& v, F&& f) {
    if (v.root_) return f(*static_cast<od::document*>(v.impl_));
    return f(*static_cast<od::value*>(v.impl_));
  }
};

namespace {

std::string syntax_message(error_code e) {
  switch (e) {
    case simdjson::EMPTY: return "EOF while parsing a value";
    case simdjson::TAPE_ERROR: return "syntax error: misplaced or missing comma, colon, bracket or brace";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "unclosed array or object, or trailing characters after it";
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::NUMBER_OUT_OF_RANGE: return "number out of range";
    case simdjson::STRING_ERROR: return "invalid escape or unicode code point in string";
    case simdjson::UNCLOSED_STRING: return "EOF while parsing a string";
    case simdjson::UNESCAPED_CHARS: return "control character in string";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "invalid literal";
    case simdjson::DEPTH_ERROR: return "recursion limit exceeded";
    case simdjson::TRAILING_CONTENT: return "trailing characters";
    case simdjson::CAPACITY: return "document too large";
    case simdjson::MEMALLOC: return "out of memory";
    default: return std::string("invalid JSON: ") + simdjson::error_message(e);
  }
}

// A fault of the text itself, marked on the read in progress.
Error syntax_error(std::string message) {
  if (current_read != nullptr) current_read->syntax_fault = true;
  return Error{ErrorCode::Malformed, std::move(message)};
}

[[nodiscard]] std::unexpected<Error> fail(error_code e) {
  if (current_read != nullptr && !current_read->syntax_fault) current_read->syntax_code = e;
  return std::unexpected(syntax_error(syntax_message(e)));
}

[[nodiscard]] std::unexpected<Error> depth_exceeded() { return std::unexpected(syntax_error("recursion limit exceeded")); }

// The number's own text, without the whitespace the parser may leave after it.
std::string_view number_token(std::string_view raw) {
  size_t n = 0;
  while (n < raw.size()) {
    const char c = raw[n];
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    ++n;
  }
  return raw.substr(0, n);
}

// The double nearest to a number's text (correctly rounded); none when it is too large for a
// double. A text too small for one reads as zero or a subnormal, as the nearest double.
std::optional<double> exact_double(std::string_view token) {
  double d = 0;
  auto r = std::from_chars(token.data(), token.data() + token.size(), d);
  if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return d;
  if (r.ec == std::errc::result_out_of_range) {
    const std::string text(token);  // strtod tells overflow (infinite) from underflow
    d = std::strtod(text.c_str(), nullptr);
    if (std::isfinite(d)) return d;
  }
  return std::nullopt;
}

bool is_fractional(std::string_view token) {
  for (char c : token) {
    if (c == '.' || c == 'e' || c == 'E') return true;
  }
  return false;
}

JsonType from_od(od::json_type t) {
  switch (t) {
    case od::json_type::array: return JsonType::Array;
    case od::json_type::object: return JsonType::Object;
    case od::json_type::number: return JsonType::Number;
    case od::json_type::string: return JsonType::String;
    case od::json_type::boolean: return JsonType::Bool;
    case od::json_type::null: return JsonType::Null;
  }
  return JsonType::Null;
}

std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

std::string integer_message(std::string_view token, std::string_view expected) {
  return "invalid value: integer `" + excerpt(token) + "`, expected " + std::string(expected);
}

// Refuses a repeated key among members of a free-form object.
[[nodiscard]] Status check_unique_keys(const JsonObject& members) {
  // Keys in strictly increasing order (as canonical text has them, bar a few non-BMP keys) are
  // unique without sorting a copy.
  bool increasing = true;
  for (size_t i = 1; i < members.size() && increasing; ++i) increasing = members[i - 1].first < members[i].first;
  if (increasing) return {};
  std::vector<std::string_view> keys;
  keys.reserve(members.size());
  for (const auto& m : members) keys.push_back(m.first);
  std::sort(keys.begin(), keys.end());
  auto dup = std::adjacent_find(keys.begin(), keys.end());
  if (dup != keys.end()) return read_error(duplicate_key_message(*dup));
  return {};
}

// Per-depth scratch lists for building owned values. A nested read (a payload read while a record
// is) may reach the same depth, so values are appended after what a level holds, never over it.
// Levels are deques: adding a level keeps references to the ones below valid.
struct AnyScratch {
  std::deque<JsonArray> arrays;
  std::deque<JsonObject> objects;
};

AnyScratch& any_scratch() {
  thread_local AnyScratch scratch;
  return scratch;
}

template <class List>
List& scratch_at(std::deque<List>& levels, uint32_t depth) {
  if (levels.size() <= depth) levels.resize(depth + 1);
  return levels[depth];
}

// Empties a level back to `first`; a level left large by one big value gives its memory back.
template <class List>
void release_to(List& scratch, size_t first) {
  scratch.resize(first);
  if (first == 0 && scratch.capacity() > 4096) List().swap(scratch);
}

// Where a fault that the parser's first pass found lies, for the faults it reports without a
// position: the first byte that is not UTF-8, the first control character in a string, the opening
// quote of a string never closed. Anything else is placed at the end of the text.
size_t first_fault(std::string_view text, error_code e) {
  if (e == simdjson::UTF8_ERROR) return utf8_valid_prefix(text);
  if (e == simdjson::UNESCAPED_CHARS) return first_control_in_string(text);
  if (e == simdjson::UNCLOSED_STRING) return first_unclosed_string(text);
  return text.size();
}

}  // namespace

Status Access::literal_end(Value& v, LiteralEnd end) {
  if (end.ok) return {};
  ctx(v).fault_at = end.at;
  return fail(simdjson::STRING_ERROR);
}

Error Access::refused_number(Value& v, std::string_view expected) {
  const std::string_view token = number_token(raw_token(v));
  double d = 0;
  if (with(v, [&](auto& x) { return x.get_double().get(d); })) return syntax_error(syntax_message(simdjson::NUMBER_ERROR));
  if (is_fractional(token)) {
    return Error{ErrorCode::Malformed, "invalid type: floating point `" + excerpt(token) + "`, expected " + std::string(expected)};
  }
  return Error{ErrorCode::Malformed, integer_message(token, expected)};
}

Result<JsonType> Value::type() {
  od::json_type t;
  if (auto e = Access::with(*this, [&](auto& v) { return v.type().get(t); })) return fail(e);
  return from_od(t);
}

Error Value::invalid_type(std::string_view expected) {
  std::string found;
  auto t = type();
  if (!t) return t.error();
  switch (*t) {
    case JsonType::Null: {
      bool is = false;
      if (Access::with(*this, [&](auto& v) { return v.is_null().get(is); }) || !is) return syntax_error("invalid literal");
      found = "null";
      break;
    }
    case JsonType::Bool: {
      bool b = false;
      if (Access::with(*this, [&](auto& v) { return v.get_bool().get(b); })) return syntax_error("invalid literal");
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonType::Number: {
      const std::string_view raw = Access::raw_token(*this);
      const std::string_view token = number_token(raw);
      found = (is_fractional(token) ? "floating point `" : "integer `") + excerpt(token) + "`";
      break;
    }
    case JsonType::String: {
      std::string_view s;
      if (auto e = Access::with(*this, [&](auto& v) { return v.get_string().get(s); })) {
        if (current_read != nullptr && !current_read->syntax_fault) current_read->syntax_code = e;
        return syntax_error(syntax_message(e));
      }
      found = "string \"" + excerpt(s) + "\"";
      break;
    }
    case JsonType::Array: found = "sequence"; break;
    case JsonType::Object: found = "map"; break;
  }
  return Error{ErrorCode::Malformed, "invalid type: " + found + ", expected " + std::string(expected)};
}

Result<bool> Value::take_null() {
  bool is = false;
  if (auto e = Access::with(*this, [&](auto& v) { return v.is_null().get(is); })) return fail(e);
  return is;
}

Result<bool> Value::get_bool() {
  bool b = false;
  auto e = Access::with(*this, [&](auto& v) { return v.get_bool().get(b); });
  if (e == simdjson::INCORRECT_TYPE) return std::unexpected(invalid_type("a boolean"));
  if (e) return fail(e);
  return b;
}

Result<uint64_t> Value::get_uint(uint64_t max, std::string_view expected) {
  uint64_t n = 0;
  auto e = Access::with(*this, [&](auto& v) { return v.get_uint64().get(n); });
  if (!e) {
    if (n > max) return read_error(integer_message(std::to_string(n), expected));
    return n;
  }
  // Not a plain unsigned literal: "-0" (which is 0), a negative, fractional or too large
  // number, a malformed one, or no number at all.
  auto t = type();
  if (!t) return std::unexpected(t.error());
  if (*t != JsonType::Number) return std::unexpected(invalid_type(expected));
  int64_t i = 0;
  if (!Access::with(*this, [&](auto& v) { return v.get_int64().get(i); })) {
    if (i == 0) return 0;
    return read_error(integer_message(std::to_string(i), expected));
  }
  return std::unexpected(Access::refused_number(*this, expected));
}

Result<int64_t> Value::get_int(std::string_view expected) {
  int64_t i = 0;
  auto e = Access::with(*this, [&](auto& v) { return v.get_int64().get(i); });
  if (!e) return i;
  auto t = type();
  if (!t) return std::unexpected(t.error());
  if (*t != JsonType::Number) return std::unexpected(invalid_type(expected));
  return std::unexpected(Access::refused_number(*this, expected));
}

Result<std::string_view> Value::get_string() {
  std::string_view s;
  auto e = Access::with(*this, [&](auto& v) { return v.get_string().get(s); });
  if (e == simdjson::INCORRECT_TYPE) return std::unexpected(invalid_type("a string"));
  if (e) return fail(e);
  return s;
}

Result<Number> Value::get_number() {
  // The common cases first; a getter that fails leaves the value unread.
  uint64_t u = 0;
  if (!Access::with(*this, [&](auto& v) { return v.get_uint64().get(u); })) return u;
  int64_t i = 0;
  if (!Access::with(*this, [&](auto& v) { return v.get_int64().get(i); })) {
    if (i == 0) return uint64_t{0};  // "-0"
    return NegInt{i};
  }
  // A fraction, an exponent, an integer beyond 64 bits, a malformed number or no number at all.
  // The parser checks the number's grammar and moves past it, but its value is taken again from
  // the text: the parser's own conversion can be wrong for more than 19 digits (it gave
  // 0.007766279631452242 for 0.118446744073709551616).
  const std::string_view token = number_token(Access::raw_token(*this));
  double d = 0;
  auto e = Access::with(*this, [&](auto& v) { return v.get_double().get(d); });
  if (!e) {
    auto exact = exact_double(token);
    if (!exact) return fail(simdjson::NUMBER_OUT_OF_RANGE);
    return *exact;
  }
  if (e == simdjson::INCORRECT_TYPE) {
    auto t = type();
    if (!t) return std::unexpected(t.error());
    if (*t != JsonType::Number) return std::unexpected(invalid_type("a number"));
    return fail(simdjson::NUMBER_ERROR);
  }
  // A well-formed number too large for a double (1e400) is out of range, not malformed.
  if (e == simdjson::NUMBER_ERROR && !token.empty()) {
    double ignored = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), ignored);
    if (r.ec == std::errc::result_out_of_range && r.ptr == token.data() + token.size()) {
      return fail(simdjson::NUMBER_OUT_OF_RANGE);
    }
  }
  return fail(e);
}

Result<size_t> Value::get_variant(std::span<const std::string_view> names) {
  auto s = get_string();
  if (!s) return std::unexpected(s.error());
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *s) return i;
  }
  return read_error(unknown_variant_message(*s, names));
}

Status Value::for_each_element(ValueFn fn) {
  if (depth_ + 1 > Access::ctx(*this).max_depth) return depth_exceeded();
  od::array arr;
  auto e = Access::with(*this, [&](auto& v) { return v.get_array().get(arr); });
  if (e == simdjson::INCORRECT_TYPE) return std::unexpected(invalid_type("a sequence"));
  if (e) return fail(e);
  for (auto element : arr) {
    od::value ev;
    if (auto ee = std::move(element).get(ev)) return fail(ee);
    Value child(&ev, false, ctx_, depth_ + 1);
    if (auto st = fn(child); !st) return st;
  }
  return {};
}

Status Value::for_each_member(MemberFn fn) {
  if (depth_ + 1 > Access::ctx(*this).max_depth) return depth_exceeded();
  od::object obj;
  auto e = Access::with(*this, [&](auto& v) { return v.get_object().get(obj); });
  if (e == simdjson::INCORRECT_TYPE) return std::unexpected(invalid_type("a map"));
  if (e) return fail(e);
  for (auto field : obj) {
    od::field f;
    if (auto fe = std::move(field).get(f)) return fail(fe);
    std::string_view key;
    if (auto ke = f.unescaped_key().get(key)) return fail(ke);
    Value child(&f.value(), false, ctx_, depth_ + 1);
    if (auto st = fn(key, child); !st) return st;
  }
  return {};
}

Status Value::read_object(const ObjectShape& shape, FieldFn fn) {
  auto t = type();
  if (!t) return std::unexpected(t.error());
  if (*t != JsonType::Object) return std::unexpected(invalid_type(shape.expecting));
  uint64_t seen = 0;
  auto members = shape.members;
  auto st = for_each_member([&](std::string_view key, Value& v) -> Status {
    size_t i = 0;
    while (i < members.size() && members[i].name != key) ++i;
    if (i == members.size()) return read_error(unknown_member_message(key, members));
    if (seen & (uint64_t{1} << i)) {
      return read_error(shape.duplicate_message ? shape.duplicate_message(key) : duplicate_member_message(key));
    }
    seen |= uint64_t{1} << i;
    return fn(i, v);
  });
  if (!st) return st;
  for (size_t i = 0; i < members.size(); ++i) {
    const Manner m = members[i].manner;
    if (!(seen & (uint64_t{1} << i)) && (m == Manner::Required || m == Manner::Nullable)) {
      return read_error(missing_member_message(members[i].name));
    }
  }
  return {};
}

namespace {

// The parser's iterator over an array, reached as a class derived from the array may reach it.
struct ArrayIterator : od::array {
  static od::value_iterator& of(od::array& a) { return a.*(&ArrayIterator::iter); }
};

// Moves the parser past a plain byte array it has just entered, where skipping it token by token
// would leave it: after the closing bracket, back at the array's parent depth. A plain array's
// tokens are its elements, the commas between them and the bracket. Should the parser not stand
// where that count puts the bracket the text reading found, it skips the array itself.
void skip_plain_array(od::array& arr, const PlainBytes& plain) {
  if (plain.count > 0) {
    od::value_iterator& it = ArrayIterator::of(arr);
    od::json_iterator& json = it.json_iter();
    const int32_t depth = it.depth();
    const auto last = json.position() + (2 * plain.count - 1);
    if (depth >= 1 && json.depth() == depth + 1 && reinterpret_cast<const char*>(json.peek(last)) == plain.close) {
      json.ascend_to(depth);
      json.ascend_to(depth - 1);
      json.reenter_child(last + 1, depth);
      json.ascend_to(depth - 1);
      return;
    }
  }
  std::string_view skipped;
  // The array is well formed (the text reading saw all of it), so skipping it cannot fail.
  if (arr.raw_json().get(skipped)) return;
}

// A byte array written as canonical text writes it, read from the text into this thread's buffer
// and passed over by the parser: `bytes` views the elements until the next such read. None, with
// nothing consumed, for a value that is not such an array; a fault the parser finds on entering
// the array (at the root: content after it) ends the read as it would element by element.
std::optional<Status> take_plain_bytes(Value& v, std::span<const uint8_t>& bytes) {
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() > (size_t{1} << 20)) std::vector<uint8_t>().swap(scratch);  // grown by one large array
  const std::string_view token = Access::raw_token(v);
  if (token.empty() || token.front() != '[') return std::nullopt;
  const PlainBytes plain = read_plain_bytes(token.data(), Access::ctx(v).text_end, scratch);
  if (plain.close == nullptr) return std::nullopt;
  od::array arr;
  if (auto e = Access::with(v, [&](auto& x) { return x.get_array().get(arr); })) return Status(fail(e));
  skip_plain_array(arr, plain);
  bytes = std::span(scratch.data(), plain.count);
  return Status();
}

// The elements of a byte array not written plainly, each 0..255, to `sink`: iterated here without
// a callback each. An element the parser's own getter does not take (a "-0", a negative, a
// fraction, anything not a number) goes through get_uint, which words its fault.
template <class Sink>
[[nodiscard]] Status byte_elements(Value& v, std::string_view expecting, Sink&& sink) {
  od::array arr;
  auto e = Access::with(v, [&](auto& x) { return x.get_array().get(arr); });
  if (e == simdjson::INCORRECT_TYPE) return std::unexpected(v.invalid_type(expecting));
  if (e) return fail(e);
  for (auto element : arr) {
    od::value ev;
    if (auto ee = std::move(element).get(ev)) return fail(ee);
    uint64_t n;
    if (!ev.get_uint64().get(n)) {  // taken: a value above 255 cannot be read again
      if (n > 255) return read_error(integer_message(std::to_string(n), "u8"));
      sink(static_cast<uint8_t>(n));
      continue;
    }
    Value child = Access::make(&ev, false, &Access::ctx(v), Access::depth(v) + 1);
    auto b = child.get_uint(255, "u8");
    if (!b) return std::unexpected(b.error());
    sink(static_cast<uint8_t>(*b));
  }
  return {};
}

}  // namespace

Status Value::get_digest(Digest32& out) {
  if (depth_ + 1 > Access::ctx(*this).max_depth) return depth_exceeded();
  std::span<const uint8_t> plain;
  size_t count = 0;
  if (auto taken = take_plain_bytes(*this, plain)) {
    if (!*taken) return *taken;
    count = plain.size();
    if (count == 32) std::memcpy(out.data(), plain.data(), 32);
  } else {
    auto st = byte_elements(*this, "an array of 32 bytes", [&](uint8_t b) {
      if (count < 32) out[count] = b;
      ++count;
    });
    if (!st) return st;
  }
  if (count != 32) return read_error(invalid_length_message(count, "an array of 32 bytes"));
  return {};
}

Status Value::get_bytes(std::vector<uint8_t>& out) {
  if (depth_ + 1 > Access::ctx(*this).max_depth) return depth_exceeded();
  std::span<const uint8_t> plain;
  if (auto taken = take_plain_bytes(*this, plain)) {
    if (!*taken) return *taken;
    out.assign(plain.begin(), plain.end());
    return {};
  }
  out.clear();
  return byte_elements(*this, "a sequence", [&](uint8_t b) { out.push_back(b); });
}

Result<JsonValue> Value::get_any() {
  auto t = type();
  if (!t) return std::unexpected(t.error());
  switch (*t) {
    case JsonType::Null: {
      auto n = take_null();
      if (!n || !*n) return fail(simdjson::N_ATOM_ERROR);
      return JsonValue(nullptr);
    }
    case JsonType::Bool: {
      auto b = get_bool();
      if (!b) return std::unexpected(b.error());
      return JsonValue(*b);
    }
    case JsonType::String: {
      auto s = get_string();
      if (!s) return std::unexpected(s.error());
      return JsonValue(std::string(*s));
    }
    case JsonType::Number: {
      auto n = get_number();
      if (!n) return std::unexpected(n.error());
      return std::visit([](auto x) { return JsonValue(x); }, *n);
    }
    case JsonType::Array: {
      // Elements gather in this depth's scratch list, which keeps its capacity between values,
      // and move into a list of exactly their number: one allocation per array.
      JsonArray& scratch = scratch_at(any_scratch().arrays, depth_);
      const size_t first = scratch.size();
      auto st = for_each_element([&](Value& v) -> Status {
        auto item = v.get_any();
        if (!item) return std::unexpected(item.error());
        scratch.push_back(std::move(*item));
        return {};
      });
      JsonArray items(std::make_move_iterator(scratch.begin() + first), std::make_move_iterator(scratch.end()));
      release_to(scratch, first);
      if (!st) return std::unexpected(st.error());
      return JsonValue(std::move(items));
    }
    case JsonType::Object: {
      JsonObject& scratch = scratch_at(any_scratch().objects, depth_);
      const size_t first = scratch.size();
      auto st = for_each_member([&](std::string_view key, Value& v) -> Status {
        auto item = v.get_any();
        if (!item) return std::unexpected(item.error());
        scratch.emplace_back(std::string(key), std::move(*item));
        return {};
      });
      JsonObject members(std::make_move_iterator(scratch.begin() + first), std::make_move_iterator(scratch.end()));
      release_to(scratch, first);
      if (!st) return std::unexpected(st.error());
      if (auto u = check_unique_keys(members); !u) return std::unexpected(u.error());
      return JsonValue(std::move(members));
    }
  }
  return fail(simdjson::TAPE_ERROR);
}

namespace {

// A parser and its padded input buffer. Reads nest (a record's payload is read while the
// record is), and a parser's strings die with its next document, so each nesting level of
// `read_json` on a thread has a slot of its own.
struct Slot {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
};

struct SlotPool {
  std::vector<std::unique_ptr<Slot>> slots;
  size_t level = 0;
};

// A slot that grew past this for one large document gives its memory back afterwards: before the
// caller goes on to work with what it read, so that a validation of a receipt near the 64 MiB limit
// does not replay it beside the structural index of its text (over four times the text at its peak).
// Documents up to this size keep their slot, and the pages it has touched, for the next read.
constexpr size_t kKeepCapacity = size_t{32} << 20;

}  // namespace

static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING);
static_assert(simdjson::SIMDJSON_PADDING >= kPlainBytesReadAhead);

namespace {

// Reads `text` (followed by `padded - text.size()` readable bytes) with the thread's parser for
// the current nesting level. `copy` first copies the text into the slot's own padded buffer.
[[nodiscard]] Status read_with_slot(std::string_view text, bool copy, ValueFn fn, ReadOptions options) {
  thread_local SlotPool pool;
  if (pool.level == pool.slots.size()) pool.slots.push_back(std::make_unique<Slot>());
  Slot& slot = *pool.slots[pool.level];
  struct LevelGuard {
    SlotPool& p;
    explicit LevelGuard(SlotPool& pool) : p(pool) { ++p.level; }
    ~LevelGuard() { --p.level; }
  } guard(pool);

  const char* data = text.data();
  size_t capacity = text.size() + simdjson::SIMDJSON_PADDING;
  if (copy) {
    if (slot.capacity < capacity) {
      slot.buffer.reset(new char[capacity]);
      slot.capacity = capacity;
    }
    std::memcpy(slot.buffer.get(), text.data(), text.size());
    std::memset(slot.buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    data = slot.buffer.get();
    capacity = slot.capacity;
  }

  Context ctx{options.max_depth};
  ctx.text_end = data + text.size();
  ctx.outer = current_read;
  current_read = &ctx;
  struct ReadGuard {
    Context& c;
    ~ReadGuard() { current_read = c.outer; }
  } read_guard{ctx};

  size_t fault = text.size();  // where a fault of the text is, once one is met
  Status result = [&]() -> Status {
    if (text.size() > kMaxTextSize) return fail(simdjson::CAPACITY);
    if (text.starts_with("\xef\xbb\xbf")) {
      fault = 0;
      return std::unexpected(syntax_error("byte-order mark (U+FEFF) at the start of the text"));
    }
    od::document doc;
    if (auto e = slot.parser.iterate(data, text.size(), capacity).get(doc)) {
      fault = first_fault(text, e);
      return fail(e);
    }
    Value root = Access::make(&doc, true, &ctx, 0);
    Status st = fn(root);
    if (st) {
      const char* where = nullptr;
      if (doc.current_location().get(where) != simdjson::OUT_OF_BOUNDS) {
        st = std::unexpected(syntax_error("trailing characters"));
        // After a scalar document the parser still stands on it: the fault is after it.
        const size_t w = static_cast<size_t>(where - data);
        if (w == text.find_first_not_of(" \t\n\r")) ctx.fault_at = data + after_scalar(text, w);
      }
    }
    if (!st && ctx.syntax_fault) {
      const char* where = nullptr;
      if (ctx.syntax_code == simdjson::TRAILING_CONTENT) {
        // Reported while a scalar document is read, with the parser still on the scalar.
        fault = after_scalar(text, text.find_first_not_of(" \t\n\r"));
      } else if (ctx.fault_at != nullptr) {
        fault = static_cast<size_t>(ctx.fault_at - data);
      } else if (ctx.syntax_code == simdjson::STRING_ERROR) {
        // Strings are read in document order, each checked as it is read: the first escape of the
        // text that does not read is the one met.
        fault = first_bad_escape(text);
      } else if (!doc.current_location().get(where)) {
        fault = static_cast<size_t>(where - data);
      }
    }
    return st;
  }();
  if (!result && ctx.syntax_fault && result.error().code == ErrorCode::Malformed) {
    const BalanceReport report = ctx.syntax_code == simdjson::TAPE_ERROR ? BalanceReport::MisplacedBracket
                                 : ctx.syntax_code == simdjson::INCOMPLETE_ARRAY_OR_OBJECT
                                     ? BalanceReport::UnclosedOrTrailing
                                     : BalanceReport::None;
    add_location(result.error().message, text, fault, report);
  }

  if (slot.capacity > kKeepCapacity || slot.parser.capacity() > kKeepCapacity) {
    pool.slots[pool.level - 1] = std::make_unique<Slot>();
  }
  return result;
}

}  // namespace

Status read_json(std::string_view text, ValueFn fn, ReadOptions options) {
  return read_with_slot(text, true, fn, options);
}

Status read_json(PaddedText text, ValueFn fn, ReadOptions options) {
  return read_with_slot(text.text, false, fn, options);
}

bool padding_on_last_page(std::string_view text) {
#if defined(QUILLMAR_ADDRESS_SANITIZER)
  return false;
#else
  if (text.empty()) return false;
  constexpr uintptr_t kSmallestPage = 4096;  // pages are never smaller on the platforms we build for
  const auto last = reinterpret_cast<uintptr_t>(text.data() + text.size() - 1);
  return last / kSmallestPage == (last + kReadPadding) / kSmallestPage;
#endif
}

// The whole-document walk behind read_json_events: arrays and objects are iterated here rather
// than through for_each_element and for_each_member, so a value costs no callback of its own.
Status Access::walk(Value& v, Events& events) {
  auto t = v.type();
  if (!t) return std::unexpected(t.error());
  switch (*t) {
    case JsonType::Null: {
      auto null = v.take_null();
      if (!null || !*null) return fail(simdjson::N_ATOM_ERROR);
      events.null();
      return {};
    }
    case JsonType::Bool: {
      auto b = v.get_bool();
      if (!b) return std::unexpected(b.error());
      events.boolean(*b);
      return {};
    }
    case JsonType::Number: {
      auto n = v.get_number();
      if (!n) return std::unexpected(n.error());
      if (const auto* u = std::get_if<uint64_t>(&*n)) {
        events.uint(*u);
      } else if (const auto* i = std::get_if<NegInt>(&*n)) {
        events.negint(i->value);
      } else {
        events.real(std::get<double>(*n));
      }
      return {};
    }
    case JsonType::String: {
      if (events.literals()) {
        od::raw_json_string raw;
        if (auto e = with(v, [&](auto& x) { return x.get_raw_json_string().get(raw); })) return fail(e);
        return literal_end(v, events.string_literal(raw.raw()));
      }
      auto s = v.get_string();
      if (!s) return std::unexpected(s.error());
      events.string(*s);
      return {};
    }
    case JsonType::Array: {
      if (v.depth_ + 1 > ctx(v).max_depth) return depth_exceeded();
      // Byte arrays make up most of a log's documents: one whose elements are written plainly
      // (integers 0..255, commas, whitespace) is read from the text in blocks and passed over.
      std::span<const uint8_t> plain;
      if (auto taken = take_plain_bytes(v, plain)) {
        if (!*taken) return *taken;
        events.byte_array(plain);
        return {};
      }
      od::array arr;
      if (auto e = with(v, [&](auto& x) { return x.get_array().get(arr); })) return fail(e);
      events.begin_array();
      // Any other array: unsigned integer elements are taken here and handed on in runs. Anything
      // else fails this getter without being consumed, ends the run, and is walked as usual.
      uint64_t run[64];
      size_t count = 0;
      for (auto element : arr) {
        od::value ev;
        if (auto e = std::move(element).get(ev)) return fail(e);
        if (!ev.get_uint64().get(run[count])) {
          if (++count == std::size(run)) {
            events.uints(std::span(run, count));
            count = 0;
          }
          continue;
        }
        if (count > 0) {
          events.uints(std::span(run, count));
          count = 0;
        }
        Value child(&ev, false, v.ctx_, v.depth_ + 1);
        if (auto st = walk(child, events); !st) return st;
      }
      if (count > 0) events.uints(std::span(run, count));
      events.end_array();
      return {};
    }
    case JsonType::Object: {
      if (v.depth_ + 1 > ctx(v).max_depth) return depth_exceeded();
      od::object obj;
      if (auto e = with(v, [&](auto& x) { return x.get_object().get(obj); })) return fail(e);
      events.begin_object();
      for (auto field : obj) {
        od::field f;
        if (auto e = std::move(field).get(f)) return fail(e);
        if (events.literals()) {
          if (auto st = literal_end(v, events.key_literal(f.key().raw())); !st) return st;
        } else {
          std::string_view key;
          if (auto e = f.unescaped_key().get(key)) return fail(e);
          events.key(key);
        }
        Value child(&f.value(), false, v.ctx_, v.depth_ + 1);
        if (auto st = walk(child, events); !st) return st;
      }
      return events.end_object();
    }
  }
  return fail(simdjson::TAPE_ERROR);
}

Status read_json_events(std::string_view text, Events& events, ReadOptions options) {
  return read_json(text, [&](Value& root) { return Access::walk(root, events); }, options);
}

Status read_json_events(PaddedText text, Events& events, ReadOptions options) {
  return read_json(text, [&](Value& root) { return Access::walk(root, events); }, options);
}

namespace {

// Takes every value and keeps none.
class Ignore final : public Events {
 public:
  void null() override {}
  void boolean(bool) override {}
  void uint(uint64_t) override {}
  void uints(std::span<const uint64_t>) override {}
  void byte_array(std::span<const uint8_t>) override {}
  void negint(int64_t) override {}
  void real(double) override {}
  void string(std::string_view) override {}
  void begin_array() override {}
  void end_array() override {}
  void begin_object() override {}
  void key(std::string_view) override {}
  Status end_object() override { return {}; }
};

}  // namespace

Status check_syntax(std::string_view text, ReadOptions options) {
  Ignore ignore;
  return read_json_events(text, ignore, options);
}

Status check_syntax(PaddedText text, ReadOptions options) {
  Ignore ignore;
  return read_json_events(text, ignore, options);
}

Result<JsonValue> parse_json(std::string_view text, ReadOptions options) {
  JsonValue out;
  auto st = read_json(
      text,
      [&](Value& v) -> Status {
        auto any = v.get_any();
        if (!any) return std::unexpected(any.error());
        out = std::move(*any);
        return {};
      },
      options);
  if (!st) return std::unexpected(st.error());
  return out;
}

std::string missing_member_message(std::string_view name) { return "missing field `" + excerpt(name) + "`"; }

std::string duplicate_member_message(std::string_view name) { return "duplicate field `" + excerpt(name) + "`"; }

std::string duplicate_key_message(std::string_view key) { return "duplicate key `" + excerpt(key) + "` in object"; }

std::string unknown_member_message(std::string_view name, std::span<const MemberSpec> members) {
  std::vector<std::string_view> names;
  for (const auto& m : members) names.push_back(m.name);
  return "unknown field `" + excerpt(name) + "`, expected one of " + quoted_list(names);
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + excerpt(name) + "`, expected one of " + quoted_list(names);
}

std::string invalid_length_message(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace quillmar::json

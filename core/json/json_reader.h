// Strict JSON reading straight into typed values. Only json_reader.cc sees the parser underneath.
//
// Reading is by callback: a `Value` is a view of one JSON value of the document being read and is
// valid only inside the callback that received it. Every value a callback receives must be
// consumed by exactly one get/for_each/read call; that is what validates it (a value left
// unread would not be checked). String views stay valid until the document's read returns.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/base/function_ref.h"
#include "core/json/json_value.h"
#include "core/json/literal_end.h"

namespace quillmar::json {

// Every reading fault is malformed input; the message is the reader's own text.
[[nodiscard]] inline std::unexpected<Error> read_error(std::string message) {
  return std::unexpected(Error{ErrorCode::Malformed, std::move(message)});
}

enum class JsonType : uint8_t { Null, Bool, Number, String, Array, Object };

// How a member of a typed object is read when it is absent.
enum class Manner : uint8_t {
  Required,        // must be present and not null
  Nullable,        // must be present; null means no value
  NullWhenAbsent,  // null means no value, and so does leaving it out
  Omittable,       // leaving it out means no value; null is not allowed
  Defaulted,       // leaving it out means the default; null is not allowed
};

struct MemberSpec {
  std::string_view name;
  Manner manner;
};

// The members of one typed object, in declaration order (at most 64).
struct ObjectShape {
  std::string_view expecting;  // what the object is, for type errors: "struct Record"
  std::span<const MemberSpec> members;
  // The text for a member given twice; when null, "duplicate field `{}`".
  std::string (*duplicate_message)(std::string_view name) = nullptr;
};

// A number as its text asks to be kept: an integer that fits 64 bits stays an integer (and "-0"
// is the unsigned 0); any other number is a double.
using Number = std::variant<uint64_t, NegInt, double>;

class Value;
using ValueFn = FunctionRef<Status(Value&)>;
using MemberFn = FunctionRef<Status(std::string_view key, Value&)>;
using FieldFn = FunctionRef<Status(size_t index, Value&)>;

class Value {
 public:
  // The type of the value, without consuming it.
  [[nodiscard]] Result<JsonType> type();

  // Consumes the value when it is null.
  [[nodiscard]] Result<bool> take_null();
  Result<bool> get_bool();
  // Unsigned integers no larger than `max`; `expected` names the width in messages ("u32").
  // "-0" reads as 0.
  [[nodiscard]] Result<uint64_t> get_uint(uint64_t max = UINT64_MAX, std::string_view expected = "u64");
  // Any integer that fits in 64 signed bits.
  [[nodiscard]] Result<int64_t> get_int(std::string_view expected = "i64");
  Result<std::string_view> get_string();
  [[nodiscard]] Result<Number> get_number();
  // One of `names`, spelled exactly; returns its position.
  [[nodiscard]] Result<size_t> get_variant(std::span<const std::string_view> names);
  // An array of exactly 32 integers 0..255.
  [[nodiscard]] Status get_digest(Digest32& out);
  // An array of integers 0..255.
  [[nodiscard]] Status get_bytes(std::vector<uint8_t>& out);
  // Any JSON value, owned. Object keys must be unique.
  [[nodiscard]] Result<JsonValue> get_any();

  [[nodiscard]] Status for_each_element(ValueFn fn);
  // Every member in document order; repeated keys are the callback's concern.
  [[nodiscard]] Status for_each_member(MemberFn fn);
  // A typed object: unknown, repeated and missing members are refused by the shape's rules;
  // `fn` receives each present member by its index in the shape. A Nullable or
  // NullWhenAbsent member whose value is null is passed on too: the callback takes the null.
  [[nodiscard]] Status read_object(const ObjectShape& shape, FieldFn fn);

  // "invalid type: <what this is>, expected <expected>"; consumes nothing further.
  Error invalid_type(std::string_view expected);

 private:
  friend struct Access;
  Value(void* impl, bool root, void* ctx, uint32_t depth) : impl_(impl), root_(root), ctx_(ctx), depth_(depth) {}
  void* impl_;   // the parser's value, or its document when `root_`
  bool root_;
  void* ctx_;
  uint32_t depth_;
};

inline constexpr uint32_t kDefaultMaxDepth = 128;

struct ReadOptions {
  // Arrays and objects nested deeper than this are refused.
  uint32_t max_depth = kDefaultMaxDepth;
};

// Reads one JSON text: `fn` consumes the root value, and nothing but whitespace may follow it.
// The text is copied into a padded buffer reused by this thread.
[[nodiscard]] Status read_json(std::string_view text, ValueFn fn, ReadOptions options = {});

// The parser reads ahead of the text it is given: this many bytes after the text must be readable.
inline constexpr size_t kReadPadding = 64;

// The longest text the reader takes (its positions are 32-bit); a longer one is refused.
inline constexpr size_t kMaxTextSize = 0xFFFFFFFF;

// A text whose owner guarantees `kReadPadding` readable bytes after it (their content does not
// matter). Such a text is read in place, without the copy into the thread's buffer.
struct PaddedText {
  std::string_view text;
};
[[nodiscard]] Status read_json(PaddedText text, ValueFn fn, ReadOptions options = {});

// AddressSanitizer reports reads past an allocation even within its last page. GCC names it with a
// macro of its own, Clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLMAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMAR_ADDRESS_SANITIZER 1
#endif
#endif

// True when the `kReadPadding` bytes after a non-empty text lie on the memory page of its last byte,
// so reading them cannot fault whatever memory the text sits in: the text may be read in place as
// a `PaddedText`, without the copy. (Never under AddressSanitizer.)
[[nodiscard]] bool padding_on_last_page(std::string_view text);

// Receives every value of a document in document order: for readers of any JSON (the canonical
// form of a text) that would otherwise pay a callback and a type query per value. Values are
// checked exactly as the getters above check them; strings and keys stay valid until the read
// returns. A document refused by `end_object` ends the read with that error.
class Events {
 public:
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void uint(uint64_t n) = 0;
  // A run of unsigned integer elements of one array, in order (byte arrays arrive this way).
  virtual void uints(std::span<const uint64_t> run) {
    for (uint64_t n : run) uint(n);
  }
  // A whole array of integers 0..255 (a byte array), read at once from the text in place of
  // begin_array(), its elements and end_array().
  virtual void byte_array(std::span<const uint8_t> bytes) {
    begin_array();
    for (uint8_t b : bytes) uint(b);
    end_array();
  }
  virtual void negint(int64_t n) = 0;  // n < 0
  virtual void real(double x) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual Status end_object() = 0;

  // A reader that copies strings without unescaping them takes them as the bodies of their
  // literals in the text (after the opening quote) instead, and checks their escapes itself:
  // when `literals()` is true, these are called in place of string() and key().
  virtual bool literals() const { return false; }
  virtual LiteralEnd string_literal(const char* body) { return {body, false}; }
  virtual LiteralEnd key_literal(const char* body) { return {body, false}; }

 protected:
  ~Events() = default;
};

// Reads one JSON text whole, reporting each value to `events`; nothing but whitespace may follow.
[[nodiscard]] Status read_json_events(std::string_view text, Events& events, ReadOptions options = {});
Status read_json_events(PaddedText text, Events& events, ReadOptions options = {});

// Checks that a text is one well-formed JSON value within the depth limit, and nothing else: no
// value is kept, and repeated keys are not looked for.
[[nodiscard]] Status check_syntax(std::string_view text, ReadOptions options = {});
[[nodiscard]] Status check_syntax(PaddedText text, ReadOptions options = {});

// Reads one JSON text into an owned value.
[[nodiscard]] Result<JsonValue> parse_json(std::string_view text, ReadOptions options = {});

// Message helpers shared by typed readers, so every reader words the same faults the same way.
std::string missing_member_message(std::string_view name);
std::string duplicate_member_message(std::string_view name);
// A key repeated in a free-form object.
std::string duplicate_key_message(std::string_view key);
std::string unknown_member_message(std::string_view name, std::span<const MemberSpec> members);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);
std::string invalid_length_message(size_t length, std::string_view expected);

}  // namespace quillmar::json

// An owned JSON value, for free-form members and for building documents in tests and tools.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillmar::json {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in the order they were read or added; keys are unique (the reader refuses repeats).
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// Negative integers are kept apart from unsigned ones: canonical output and the safe-range
// check depend on which of the three number representations a value holds.
struct NegInt {
  int64_t value;  // always < 0
  bool operator==(const NegInt&) const = default;
};

class JsonValue {
 public:
  enum class Type : uint8_t { Null, Bool, UInt, NegInt, Double, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(uint64_t n) : v_(n) {}
  // A signed integer lands in the unsigned representation when it is not negative.
  static JsonValue integer(int64_t n) {
    return n < 0 ? JsonValue(NegInt{n}) : JsonValue(static_cast<uint64_t>(n));
  }
  JsonValue(NegInt n) : v_(n) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_negint() const { return std::get<NegInt>(v_).value; }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // Member lookup in an object; nullptr when absent or when this is not an object.
  const JsonValue* find(std::string_view key) const;

  // Structural equality; object members compare as sets (order does not matter).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::variant<std::monostate, bool, uint64_t, NegInt, double, std::string, JsonArray, JsonObject> v_;
};

}  // namespace quillmar::json

// Reading one JSON value into a typed destination: the overloads every typed reader shares, so a
// string, a flag, an integer of a given width or an enumeration name is read (and its fault worded)
// the same way everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/digest32.h"
#include "core/json/enum_names.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"

namespace quillmar::json {

[[nodiscard]] inline Status read_value(Value& v, std::string& out) {
  auto s = v.get_string();
  if (!s) return std::unexpected(s.error());
  out.assign(*s);
  return {};
}

[[nodiscard]] inline Status read_value(Value& v, bool& out) {
  auto b = v.get_bool();
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}

// Unsigned integers of the destination's width ("u8", "u32", "u64" in messages).
template <class U>
  requires(std::is_same_v<U, uint8_t> || std::is_same_v<U, uint32_t> || std::is_same_v<U, uint64_t>)
[[nodiscard]] Status read_value(Value& v, U& out) {
  constexpr std::string_view kWidth = sizeof(U) == 1 ? "u8" : sizeof(U) == 4 ? "u32" : "u64";
  auto n = v.get_uint(UINT64_MAX >> (64 - 8 * sizeof(U)), kWidth);
  if (!n) return std::unexpected(n.error());
  out = static_cast<U>(*n);
  return {};
}

[[nodiscard]] inline Status read_value(Value& v, int64_t& out) {
  auto n = v.get_int();
  if (!n) return std::unexpected(n.error());
  out = *n;
  return {};
}

[[nodiscard]] inline Status read_value(Value& v, Digest32& out) { return v.get_digest(out); }
inline Status read_value(Value& v, std::vector<uint8_t>& out) { return v.get_bytes(out); }

[[nodiscard]] inline Status read_value(Value& v, JsonValue& out) {
  auto any = v.get_any();
  if (!any) return std::unexpected(any.error());
  out = std::move(*any);
  return {};
}

// An enumeration by its exact name (see `EnumNames`).
template <class E>
  requires std::is_enum_v<E>
[[nodiscard]] Status read_value(Value& v, E& out) {
  auto i = v.get_variant(enum_names<E>());
  if (!i) return std::unexpected(i.error());
  out = static_cast<E>(*i);
  return {};
}

}  // namespace quillmar::json

// The JSON spelling of enumerations. An enumeration E takes part by declaring, beside E, a
// `constexpr std::span<const std::string_view> enum_names_of(E)` listing its names in ordinal
// order; the functions here find it by argument-dependent lookup.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quillmar::json {

template <class E>
constexpr std::span<const std::string_view> enum_names() {
  return enum_names_of(E{});
}

template <class E>
constexpr std::string_view name(E value) {
  return enum_names<E>()[static_cast<size_t>(value)];
}

// The value spelled exactly `text`, if any.
template <class E>
constexpr std::optional<E> parse_enum(std::string_view text) {
  auto names = enum_names<E>();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace quillmar::json

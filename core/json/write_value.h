// Writing typed values as canonical JSON: the twin of read_value.h. An object is written from a
// table of its members, each a key and a value in the manner the member is stated (always written,
// written when it holds a value, written when a condition holds), so that a structure's writer is
// one list of members in canonical key order instead of a sequence of calls.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/digest32.h"
#include "core/json/canonical.h"
#include "core/json/enum_names.h"
#include "core/json/json_value.h"

namespace quillmar::json {

// ---- values -------------------------------------------------------------------------------------
// Every overload for a standard type is declared before the templates below, which find the
// overloads for the system's own types by argument-dependent lookup.

inline void write_value(CanonicalWriter& w, std::string_view s) { w.string(s); }
inline void write_value(CanonicalWriter& w, const std::string& s) { w.string(s); }
inline void write_value(CanonicalWriter& w, bool b) { w.boolean(b); }
inline void write_value(CanonicalWriter& w, uint8_t n) { w.uint(n); }
inline void write_value(CanonicalWriter& w, uint32_t n) { w.uint(n); }
inline void write_value(CanonicalWriter& w, uint64_t n) { w.uint(n); }
inline void write_value(CanonicalWriter& w, int64_t n) { w.integer(n); }
inline void write_value(CanonicalWriter& w, const Digest32& d) { w.digest(d); }
// A byte string: an array of integers 0..255.
inline void write_value(CanonicalWriter& w, const std::vector<uint8_t>& b) { w.bytes(b); }
inline void write_value(CanonicalWriter& w, const JsonValue& v) { w.value(v); }

// An enumeration by its name (see enum_names.h).
template <class E>
  requires std::is_enum_v<E>
void write_value(CanonicalWriter& w, E e) {
  w.string(name(e));
}

// A nullable value: null when it holds none.
template <class T>
void write_value(CanonicalWriter& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

// A list, in its order.
template <class T>
void write_value(CanonicalWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) write_value(w, item);
  w.end_array();
}

// A set, as an array in the set's order.
template <class T, class Less>
void write_value(CanonicalWriter& w, const std::set<T, Less>& items) {
  w.begin_array();
  for (const T& item : items) write_value(w, item);
  w.end_array();
}

// ---- members ------------------------------------------------------------------------------------

// A member written whenever its object is.
template <class T>
struct Member {
  std::string_view key;
  const T& value;
};

// A member left out when it holds no value; null is never written for it.
template <class T>
struct OmittableMember {
  std::string_view key;
  const std::optional<T>& value;
};

// A member written only where `present` holds (a member that one form of a structure has and
// another has not).
template <class T>
struct MemberIf {
  bool present;
  std::string_view key;
  const T& value;
};

template <class T>
Member<T> member(std::string_view key, const T& value) {
  return {key, value};
}

template <class T>
OmittableMember<T> omittable(std::string_view key, const std::optional<T>& value) {
  return {key, value};
}

template <class T>
MemberIf<T> member_if(bool present, std::string_view key, const T& value) {
  return {present, key, value};
}

template <class T>
void write_member(CanonicalWriter& w, const Member<T>& m) {
  w.key(m.key);
  write_value(w, m.value);
}

template <class T>
void write_member(CanonicalWriter& w, const OmittableMember<T>& m) {
  if (!m.value) return;
  w.key(m.key);
  write_value(w, *m.value);
}

template <class T>
void write_member(CanonicalWriter& w, const MemberIf<T>& m) {
  if (!m.present) return;
  w.key(m.key);
  write_value(w, m.value);
}

// Writes an object from its members, which the caller lists in canonical key order.
template <class... Members>
void write_object(CanonicalWriter& w, const Members&... members) {
  w.begin_object();
  (write_member(w, members), ...);
  w.end_object();
}

}  // namespace quillmar::json

/*
 * Member lookup scans an object's members linearly, and equality uses that lookup so objects
 * compare as unordered member sets while every other type compares directly.
 */
#include "core/json/json_value.h"

#include <algorithm>

namespace quillmar::json {

const JsonValue* JsonValue::find(std::string_view key) const {
  if (type() != Type::Object) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.type() != b.type()) return false;
  // Arrays compare element by element, in order, through the variant.
  if (a.type() != JsonValue::Type::Object) return a.v_ == b.v_;
  const JsonObject& x = a.as_object();
  const JsonObject& y = b.as_object();
  // With equal sizes and unique keys, finding each of a's members in b proves the sets equal.
  if (x.size() != y.size()) return false;
  return std::all_of(x.begin(), x.end(), [&](const auto& member) {
    const JsonValue* other = b.find(member.first);
    return other != nullptr && *other == member.second;
  });
}

}  // namespace quillmar::json

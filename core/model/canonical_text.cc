#include "core/model/canonical_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/model/canonical.h"

namespace quillmar::model {
namespace {

using json::JsonType;
using json::ReadStatus;
using json::Value;

// Arrays are written as they are read; an object's members are rendered one by one and then
// written in key order. A number without a canonical form fails the writer, not the read, so
// the rest of the text is still read and checked (a malformed text is reported as malformed).
ReadStatus write_value(Value& v, CanonicalWriter& w) {
  auto t = v.type();
  if (!t) return std::unexpected(t.error());
  switch (*t) {
    case JsonType::String: {
      auto s = v.get_string();
      if (!s) return std::unexpected(s.error());
      w.string(*s);
      return {};
    }
    case JsonType::Array: {
      w.begin_array();
      auto st = v.for_each_element([&](Value& e) { return write_value(e, w); });
      w.end_array();
      return st;
    }
    case JsonType::Object: {
      std::vector<std::pair<std::string, std::string>> members;
      auto st = v.for_each_member([&](std::string_view key, Value& m) -> ReadStatus {
        auto& [k, bytes] = members.emplace_back(std::string(key), std::string());
        CanonicalWriter sub(bytes);
        auto r = write_value(m, sub);
        if (sub.failed()) w.fail_with(sub.status().error());
        return r;
      });
      if (!st) return st;
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return key_less(a.first, b.first); });
      auto dup = std::adjacent_find(members.begin(), members.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; });
      if (dup != members.end()) return json::read_error("duplicate key `" + dup->first + "` in object");
      w.begin_object();
      for (const auto& [k, bytes] : members) {
        w.key(k);
        w.canonical(bytes);
      }
      w.end_object();
      return {};
    }
    default: {
      auto scalar = v.get_any();
      if (!scalar) return std::unexpected(scalar.error());
      w.value(*scalar);
      return {};
    }
  }
}

}  // namespace

std::expected<std::string, CanonTextError> canonicalize_text(std::string_view text, json::ReadOptions options) {
  std::string out;
  out.reserve(text.size());
  CanonicalWriter w(out);
  auto st = json::read_json(text, [&](Value& v) { return write_value(v, w); }, options);
  if (!st) return std::unexpected(CanonTextError{CanonTextError::Kind::Malformed, st.error().message});
  if (auto s = w.status(); !s) {
    return std::unexpected(CanonTextError{CanonTextError::Kind::NotCanonicalizable, s.error().message});
  }
  return out;
}

}  // namespace quillmar::model

#include "core/model/canonical_text.h"

#include <algorithm>
#include <deque>
#include <variant>
#include <vector>

#include "core/model/canonical.h"

namespace quillmar::model {
namespace {

using json::JsonType;
using json::ReadStatus;
using json::Value;

// Writes canonical bytes while the text is read, every value straight to the output. An object's
// members are written in the order they arrive; only when their keys were not already in canonical
// order is the object's stretch of output rearranged. So sorted input is copied once, and no
// object costs an allocation per member.
// A number without a canonical form fails the writer, not the read, so the rest of the text is
// still read and checked (a malformed text is reported as malformed).
class Canonicalizer {
 public:
  explicit Canonicalizer(std::string& out) : out_(out), w_(out) {}

  ReadStatus value(Value& v) {
    auto t = v.type();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
      case JsonType::String: {
        auto s = v.get_string();
        if (!s) return std::unexpected(s.error());
        w_.string(*s);
        return {};
      }
      case JsonType::Number: {
        auto n = v.get_number();
        if (!n) return std::unexpected(n.error());
        if (const auto* u = std::get_if<uint64_t>(&*n)) {
          w_.uint(*u);
        } else if (const auto* i = std::get_if<NegInt>(&*n)) {
          w_.integer(i->value);
        } else {
          w_.number(std::get<double>(*n));
        }
        return {};
      }
      case JsonType::Bool: {
        auto b = v.get_bool();
        if (!b) return std::unexpected(b.error());
        w_.boolean(*b);
        return {};
      }
      case JsonType::Null: {
        auto null = v.get_any();
        if (!null) return std::unexpected(null.error());
        w_.null();
        return {};
      }
      case JsonType::Array: {
        w_.begin_array();
        auto st = v.for_each_element([&](Value& e) { return value(e); });
        w_.end_array();
        return st;
      }
      case JsonType::Object: return object(v);
    }
    return {};
  }

  CanonResult<void> status() const { return w_.status(); }

 private:
  struct Member {
    std::string_view key;  // valid until the read returns
    size_t begin, end;     // its `"key":value` in out_, without the comma before it
  };

  ReadStatus object(Value& v) {
    if (levels_.size() == level_) levels_.emplace_back();
    std::vector<Member>& members = levels_[level_];  // a deque: deeper levels do not move it
    members.clear();
    ++level_;
    w_.begin_object();
    const size_t region = out_.size();
    bool sorted = true;
    auto st = v.for_each_member([&](std::string_view key, Value& m) -> ReadStatus {
      const size_t begin = out_.size() + (members.empty() ? 0 : 1);  // after the writer's comma
      w_.key(key);
      auto r = value(m);
      if (sorted && !members.empty() && !key_less(members.back().key, key)) sorted = false;
      members.push_back({key, begin, out_.size()});
      return r;
    });
    --level_;
    if (!st) return st;
    if (!sorted) {
      std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return key_less(a.key, b.key); });
      auto dup = std::adjacent_find(members.begin(), members.end(),
                                    [](const Member& a, const Member& b) { return a.key == b.key; });
      if (dup != members.end()) return json::read_error("duplicate key `" + std::string(dup->key) + "` in object");
      if (!w_.failed()) {  // a failed writer wrote nothing further: the offsets mean nothing
        scratch_.assign(out_, region, out_.size() - region);
        out_.resize(region);
        for (size_t i = 0; i < members.size(); ++i) {
          if (i > 0) out_.push_back(',');
          out_.append(scratch_, members[i].begin - region, members[i].end - members[i].begin);
        }
      }
    }
    w_.end_object();
    return {};
  }

  std::string& out_;
  CanonicalWriter w_;
  std::deque<std::vector<Member>> levels_;  // the members of the object open at each nesting level
  size_t level_ = 0;
  std::string scratch_;  // an object's members while they are put in order
};

}  // namespace

std::expected<std::string, CanonTextError> canonicalize_text(std::string_view text, json::ReadOptions options) {
  std::string out;
  out.reserve(text.size());
  Canonicalizer c(out);
  auto st = json::read_json(text, [&](Value& v) { return c.value(v); }, options);
  if (!st) return std::unexpected(CanonTextError{CanonTextError::Kind::Malformed, st.error().message});
  if (auto s = c.status(); !s) {
    return std::unexpected(CanonTextError{CanonTextError::Kind::NotCanonicalizable, s.error().message});
  }
  return out;
}

}  // namespace quillmar::model

#include "core/json/canonical_text.h"

#include <algorithm>
#include <vector>

#include "core/json/canonical.h"

namespace quillmar::json {
namespace {


// Writes canonical bytes while the text is read, every value straight to the output. An object's
// members are written in the order they arrive; only when their keys were not already in canonical
// order is the object's stretch of output rearranged. So sorted input is copied once, and no
// object costs an allocation per member.
// A number without a canonical form fails the writer, not the read, so the rest of the text is
// still read and checked (a malformed text is reported as malformed).
class Canonicalizer final : public json::Events {
 public:
  explicit Canonicalizer(std::string& out) : out_(out), w_(out) {}

  void null() override { w_.null(); }
  void boolean(bool b) override { w_.boolean(b); }
  void uint(uint64_t n) override { w_.uint(n); }
  void uints(std::span<const uint64_t> run) override { w_.uints(run); }
  void negint(int64_t n) override { w_.integer(n); }
  void real(double x) override { w_.number(x); }
  void string(std::string_view s) override { w_.string(s); }
  void begin_array() override { w_.begin_array(); }
  void end_array() override { w_.end_array(); }

  void begin_object() override {
    objects_.push_back({members_.size(), 0, true});
    w_.begin_object();
    objects_.back().region = out_.size();
  }

  void key(std::string_view k) override {
    Object& o = objects_.back();
    const bool first = members_.size() == o.first_member;
    if (!first) {
      Member& previous = members_.back();
      previous.end = out_.size();
      if (o.sorted && !key_less(previous.key, k)) o.sorted = false;
    }
    members_.push_back({k, out_.size() + (first ? 0 : 1), 0});  // after the writer's comma
    w_.key(k);
  }

  Status end_object() override {
    const Object o = objects_.back();
    objects_.pop_back();
    const auto members = std::span(members_).subspan(o.first_member);
    if (!members.empty()) members.back().end = out_.size();
    if (!o.sorted) {
      std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return key_less(a.key, b.key); });
      auto dup = std::adjacent_find(members.begin(), members.end(),
                                    [](const Member& a, const Member& b) { return a.key == b.key; });
      if (dup != members.end()) return json::read_error(json::duplicate_key_message(dup->key));
      if (!w_.failed()) {  // a failed writer wrote nothing further: the offsets mean nothing
        scratch_.assign(out_, o.region, out_.size() - o.region);
        out_.resize(o.region);
        for (size_t i = 0; i < members.size(); ++i) {
          if (i > 0) out_.push_back(',');
          out_.append(scratch_, members[i].begin - o.region, members[i].end - members[i].begin);
        }
      }
    }
    members_.resize(o.first_member);
    w_.end_object();
    return {};
  }

  Result<void> status() const { return w_.status(); }

 private:
  struct Member {
    std::string_view key;  // valid until the read returns
    size_t begin, end;     // its `"key":value` in out_, without the comma before it
  };
  struct Object {
    size_t first_member;  // its members are members_[first_member..]
    size_t region;        // where its members start in out_
    bool sorted;          // keys so far strictly increasing: no rearranging, no repeats
  };

  std::string& out_;
  CanonicalWriter w_;
  std::vector<Object> objects_;  // the objects open, innermost last
  std::vector<Member> members_;  // the members of the open objects, read so far
  std::string scratch_;          // an object's members while they are put in order
};

}  // namespace

namespace {

template <class Text>
Status canonicalize_into(Text text, std::string& out, json::ReadOptions options) {
  Canonicalizer c(out);
  auto st = json::read_json_events(text, c, options);
  if (!st) return st;
  return c.status();
}

}  // namespace

Result<std::string> canonicalize_text(std::string_view text, json::ReadOptions options) {
  std::string out;
  out.reserve(text.size());
  if (auto r = canonicalize_into(text, out, options); !r) return std::unexpected(std::move(r.error()));
  return out;
}

Status canonicalize_text(json::PaddedText text, std::string& out,
                                                      json::ReadOptions options) {
  return canonicalize_into(text, out, options);
}

}  // namespace quillmar::json

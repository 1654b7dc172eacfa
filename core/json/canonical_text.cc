#include "core/json/canonical_text.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "core/json/canonical.h"
#include "core/json/member_array.h"

namespace quillmar::json {

// A top-level array's canonical form goes to a sink in pieces of about this size.
constexpr size_t kHandOverBytes = size_t{1} << 20;

// Writes every value in canonical form as the text is read, in document order. An object's members
// are checked to be in canonical order as they come; an object whose members are not has its
// member order recorded, and is put in order only when the whole is written out, so sorted input
// is copied once and no object is copied once per object around it.
//
// Strings and keys are copied from the text's literals straight into canonical form, never
// unescaped anywhere first; member order is decided on the keys as written, in canonical form.
//
// A number without a canonical form does not stop the pass: the rest of the text is still read
// (a malformed text is reported as malformed), and of several such numbers the one reported is the
// first in canonical order: in the member whose key sorts first, depth first.
class Canonicalizer final : public Events {
 public:
  // `sink`, when given, takes the canonical form of a top-level array's elements as it is complete.
  Canonicalizer(CanonicalText& result, FunctionRef<Status(std::string_view)>* sink)
      : t_(result), out_(result.staging_), w_(out_), sink_(sink) {}

  void null() override {
    w_.null();
    done();
  }
  void boolean(bool b) override {
    w_.boolean(b);
    done();
  }
  void uint(uint64_t n) override {
    w_.uint(n);
    check();
    done();
  }
  void uints(std::span<const uint64_t> run) override {
    w_.uints(run);
    check();
    done();
  }
  void byte_array(std::span<const uint8_t> bytes) override {
    w_.bytes(bytes);
    done();
  }
  void negint(int64_t n) override {
    w_.integer(n);
    check();
    done();
  }
  void real(double x) override {
    w_.number(x);
    check();
    done();
  }
  void string(std::string_view s) override {
    w_.string(s);
    done();
  }
  void begin_array() override {
    w_.begin_array();
    ++arrays_;
  }
  void end_array() override {
    w_.end_array();
    --arrays_;
    done();
  }

  bool literals() const override { return true; }
  LiteralEnd string_literal(const char* body) override {
    const LiteralEnd end = w_.string_literal(body);
    done();
    return end;
  }

  void begin_object() override {
    objects_.push_back({members_.size(), 0, kNone, true, -1, 0, false});
    w_.begin_object();
    objects_.back().region = out_.size();
  }

  LiteralEnd key_literal(const char* body) override {
    const uint64_t start = member_start();
    const LiteralEnd end = w_.key_literal(body);
    if (end.ok) add_member(start);
    return end;
  }
  void key(std::string_view k) override {
    const uint64_t start = member_start();
    w_.key(k);
    add_member(start);
  }

  Status end_object() override {
    const Object o = objects_.back();
    objects_.pop_back();
    uint8_t moved = o.moved_below;
    bool recorded = o.recorded_below;
    if (!o.sorted) {
      // In place only when nothing inside waits for the way out (its bytes would move under the
      // record), and when its bytes have not been moved in place too often already.
      const bool in_place = out_.size() - o.region <= kSortInPlace && !recorded && moved < kMovesInPlace;
      auto st = in_place ? sort_in_place(o) : reorder(o);
      if (!st) return st;
      if (in_place) {
        ++moved;
      } else {
        recorded = true;
      }
    }
    if (!objects_.empty()) {
      Object& parent = objects_.back();
      parent.moved_below = std::max(parent.moved_below, moved);
      parent.recorded_below = parent.recorded_below || recorded;
    }
    members_.resize(o.first_member);
    w_.end_object();
    if (o.fault >= 0) fault(std::move(faults_[static_cast<size_t>(o.fault)].error));
    done();
    return {};
  }

  Status status() {
    if (root_fault_) return std::unexpected(std::move(*root_fault_));
    return sink_status_;
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  // An object out of order whose members take no more than this is put in order at once, while it
  // is still in the cache; a larger one has its order recorded and is put in order on the way out.
  static constexpr uint64_t kSortInPlace = uint64_t{64} << 10;
  // A byte is moved in place by at most this many objects around it; further out, objects have
  // their order recorded, so that small objects nested deep cost no more than large ones.
  static constexpr uint8_t kMovesInPlace = 4;
  static constexpr size_t kHandOverAt = kHandOverBytes;

  struct Object {
    size_t first_member;  // its members are members_[first_member..]
    uint64_t region;      // where its members start in out_
    uint64_t previous;    // where its last member so far starts, or kNone
    bool sorted;          // keys so far strictly increasing: no reordering, no repeats
    int32_t fault;        // its first fault in canonical order so far, in faults_; -1 none
    uint8_t moved_below = 0;     // the most objects put in order in place, one inside another, in it
    bool recorded_below = false;  // an object in it waits to be put in order on the way out
  };
  // A number without canonical form, and the member of the innermost object around it.
  struct Fault {
    Error error;
    uint64_t member;
  };

  // Called when a value is complete. Between the elements of a top-level array nothing waits to be
  // put in order: what is written is final and can go, a megabyte at a time. Not after a number
  // without canonical form, which leaves the rest without meaning.
  void done() {
    if (sink_ == nullptr || arrays_ != 1 || !objects_.empty() || out_.size() < kHandOverAt) return;
    if (!sink_status_ || root_fault_) return;
    sink_status_ = t_.hand_over(*sink_);
  }

  // Where a member starts: at its key's opening quote, after the comma the writer puts before it.
  uint64_t member_start() const { return out_.size() + (members_.size() > objects_.back().first_member ? 1 : 0); }

  // The key text of the member at `start` (after its opening quote).
  const char* key_at(uint64_t start) const { return out_.data() + start + 1; }

  void add_member(uint64_t start) {
    Object& o = objects_.back();
    if (o.sorted && o.previous != kNone && !canonical_key_less(key_at(o.previous), key_at(start))) o.sorted = false;
    o.previous = start;
    members_.push_back(start);
  }

  // Takes a failure of the writer (it happens only at numbers) and writes on.
  void check() {
    if (w_.failed()) [[unlikely]]
      fault(w_.take_failure());
  }

  // Keeps, for the innermost open object, the fault of the member whose key sorts first; within
  // one member (or outside every object) the first met, which is the first in canonical order
  // since arrays keep their order and an inner object hands on its own first when it closes.
  void fault(Error e) {
    if (objects_.empty()) {
      if (!root_fault_) root_fault_ = std::move(e);
      return;
    }
    Object& o = objects_.back();
    const uint64_t member = members_.back();  // a value in an object always follows its key
    if (o.fault < 0) {
      o.fault = static_cast<int32_t>(faults_.size());
      faults_.push_back({std::move(e), member});
      return;
    }
    Fault& kept = faults_[static_cast<size_t>(o.fault)];
    if (kept.member != member && canonical_key_less(key_at(member), key_at(kept.member))) kept = {std::move(e), member};
  }

  // The canonical order of the members of `o`, as positions among them; a repeated key is refused.
  Status order_members(const uint64_t* starts, std::span<uint32_t> order) {
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return canonical_key_less(key_at(starts[a]), key_at(starts[b])); });
    auto dup = std::adjacent_find(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return canonical_key_equal(key_at(starts[a]), key_at(starts[b]));
    });
    if (dup != order.end()) return read_error(duplicate_key_message(canonical_string_text(key_at(starts[*dup]))));
    return {};
  }

  // Puts a small object's members in order where they stand. Nothing inside it was left to reorder
  // later: every object inside is smaller still.
  Status sort_in_place(const Object& o) {
    const uint64_t* starts = members_.data() + o.first_member;
    const size_t count = members_.size() - o.first_member;
    order_.resize(count);
    if (auto st = order_members(starts, order_); !st) return st;
    scratch_.assign(out_, o.region, out_.size() - o.region);
    char* at = out_.data() + o.region;
    for (size_t k = 0; k < count; ++k) {
      const uint32_t i = order_[k];
      const uint64_t begin = starts[i];
      const uint64_t end = i + 1 < count ? starts[i + 1] - 1 : out_.size();  // before the next comma
      if (k > 0) *at++ = ',';
      std::memcpy(at, scratch_.data() + (begin - o.region), end - begin);
      at += end - begin;
    }
    return {};
  }

  // Records the canonical order of an object whose members came out of order, and takes the
  // reordered objects inside it from the outermost ones.
  Status reorder(const Object& o) {
    const size_t count = members_.size() - o.first_member;
    const size_t at = t_.member_starts_.size();
    if (o.first_member == 0 && at == 0) {
      t_.member_starts_.swap(members_);  // one large object: its starts are not copied
      members_.clear();
    } else {
      t_.member_starts_.insert(t_.member_starts_.end(), members_.begin() + static_cast<ptrdiff_t>(o.first_member),
                               members_.end());
    }
    const uint64_t* starts = t_.member_starts_.data() + at;
    t_.member_order_.resize(at + count);
    if (auto st = order_members(starts, std::span(t_.member_order_).subspan(at, count)); !st) return st;

    // The reordered objects inside this one are the outermost ones that start after its start: the
    // last of them, since the outermost are in position order.
    auto inside = std::partition_point(t_.outermost_.begin(), t_.outermost_.end(),
                                       [&](uint32_t r) { return t_.reordered_[r].begin < o.region; });
    const size_t inner = t_.inner_.size();
    t_.inner_.insert(t_.inner_.end(), inside, t_.outermost_.end());
    const size_t inner_count = t_.inner_.size() - inner;
    t_.outermost_.erase(inside, t_.outermost_.end());
    t_.outermost_.push_back(static_cast<uint32_t>(t_.reordered_.size()));
    t_.reordered_.push_back({o.region, out_.size(), at, static_cast<uint32_t>(count), inner, inner_count});
    return {};
  }

  CanonicalText& t_;
  std::string& out_;
  CanonicalWriter w_;
  std::vector<Object> objects_;    // the objects open, innermost last
  std::vector<uint64_t> members_;  // where the members of the open objects start, in order
  std::vector<Fault> faults_;
  std::optional<Error> root_fault_;
  std::vector<uint32_t> order_;  // a small object's member order, reused
  std::string scratch_;          // a small object's members while they are put in order
  FunctionRef<Status(std::string_view)>* sink_;
  Status sink_status_;
  size_t arrays_ = 0;  // arrays open
};

template <class Sink>
Status CanonicalText::emit(uint64_t begin, uint64_t end, std::span<const uint32_t> inside, Sink& sink) const {
  uint64_t cursor = begin;
  for (uint32_t r : inside) {
    const Reordered& object = reordered_[r];
    if (object.begin > cursor) {
      if (auto st = sink(std::string_view(staging_).substr(cursor, object.begin - cursor)); !st) return st;
    }
    if (auto st = emit_object(object, sink); !st) return st;
    cursor = object.end;
  }
  if (end > cursor) return sink(std::string_view(staging_).substr(cursor, end - cursor));
  return {};
}

template <class Sink>
Status CanonicalText::emit_object(const Reordered& object, Sink& sink) const {
  const uint64_t* starts = member_starts_.data() + object.members;
  const uint32_t* order = member_order_.data() + object.members;
  const std::span<const uint32_t> inner(inner_.data() + object.inner, object.inner_count);
  auto region_of = [&](uint32_t r) { return reordered_[r].begin; };
  for (uint32_t k = 0; k < object.count; ++k) {
    const uint32_t i = order[k];
    const uint64_t begin = starts[i];
    const uint64_t end = i + 1 < object.count ? starts[i + 1] - 1 : object.end;  // before the next comma
    if (k > 0) {
      if (auto st = sink(","); !st) return st;
    }
    // The reordered objects in this member: a run of `inner`, which is in position order.
    auto first = std::partition_point(inner.begin(), inner.end(), [&](uint32_t r) { return region_of(r) < begin; });
    auto last = std::partition_point(first, inner.end(), [&](uint32_t r) { return region_of(r) < end; });
    if (auto st = emit(begin, end, std::span(first, last), sink); !st) return st;
  }
  return {};
}

Status CanonicalText::write_to(FunctionRef<Status(std::string_view)> sink) const {
  return emit(skipped_, staging_.size(), outermost_, sink);
}

Status CanonicalText::hand_over(FunctionRef<Status(std::string_view)> sink) {
  auto st = write_to(sink);
  staging_.resize(skipped_);
  reordered_.clear();
  member_starts_.clear();
  member_order_.clear();
  inner_.clear();
  outermost_.clear();
  return st;
}

std::string CanonicalText::bytes() && {
  if (reordered_.empty()) return std::move(staging_);
  std::string out;
  out.reserve(staging_.size());
  out.append(staging_, 0, skipped_);
  auto append = [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  };
  (void)emit(skipped_, staging_.size(), outermost_, append);
  return out;
}

template <class Text>
Result<CanonicalText> canonicalize_any(Text text, std::string buffer, ReadOptions options,
                                       FunctionRef<Status(std::string_view)>* sink) {
  CanonicalText result;
  result.skipped_ = buffer.size();
  result.staging_ = std::move(buffer);
  Canonicalizer c(result, sink);
  if (auto st = read_json_events(text, c, options); !st) return std::unexpected(std::move(st.error()));
  if (auto st = c.status(); !st) return std::unexpected(std::move(st.error()));
  return result;
}

std::optional<Status> canonicalize_elements_to(PaddedText text, FunctionRef<Status(std::string_view)> sink,
                                               ReadOptions options, size_t& handed) {
  handed = 0;
  MemberArray split;
  if (options.max_depth < 1 || !find_root_array(text, split)) return std::nullopt;
  const ReadOptions inside{.max_depth = options.max_depth - 1};  // an element sits in the root array
  // One pass over every element, as if they were read in one array: the canonical form gathers in
  // one buffer, which goes to `sink` whenever a megabyte of it is complete between two elements.
  Status sink_status;
  auto counted = [&](std::string_view piece) -> Status {
    sink_status = sink(piece);
    if (sink_status) handed += piece.size();
    return sink_status;
  };
  FunctionRef<Status(std::string_view)> counted_sink(counted);
  CanonicalText result;
  result.staging_.reserve(kHandOverBytes + (kHandOverBytes >> 2));
  Canonicalizer c(result, &counted_sink);
  c.begin_array();
  for (const ElementSpan& e : split.elements) {
    const std::string_view piece = text.text.substr(e.begin, e.end - e.begin);
    auto st = read_json_events(PaddedText{piece}, c, inside);
    if (!sink_status) return sink_status;
    if (!st || !c.status()) return std::nullopt;
  }
  c.end_array();
  if (auto st = result.write_to(counted_sink); !st) return st;
  return Status();
}

Status canonicalize_to(PaddedText text, FunctionRef<Status(std::string_view)> sink, ReadOptions options) {
  // A long list is read an element at a time: the reader's index then covers one element, not the
  // whole text. Anything else, and a list with a fault in it, is read whole below, which words the
  // fault.
  size_t handed = 0;
  if (text.text.size() >= kHandOverBytes) {
    if (auto done = canonicalize_elements_to(text, sink, options, handed)) return *done;
  }
  // What went out already is the same prefix the whole reading makes: it is not sent again.
  auto rest = [&](std::string_view piece) -> Status {
    const size_t skip = std::min(handed, piece.size());
    handed -= skip;
    piece.remove_prefix(skip);
    return piece.empty() ? Status() : sink(piece);
  };
  FunctionRef<Status(std::string_view)> rest_sink(rest);
  // Sized for the whole, though a list gives its elements away a megabyte at a time: memory that is
  // reserved and never written costs nothing.
  std::string buffer;
  buffer.reserve(text.text.size() + 64);
  auto c = canonicalize_any(text, std::move(buffer), options, &rest_sink);
  if (!c) return std::unexpected(std::move(c.error()));
  return c->write_to(rest_sink);
}

Result<CanonicalText> canonicalize(PaddedText text, std::string buffer, ReadOptions options) {
  return canonicalize_any(text, std::move(buffer), options, nullptr);
}

Result<std::string> canonicalize_text(std::string_view text, ReadOptions options) {
  std::string buffer;
  buffer.reserve(text.size());
  auto c = canonicalize_any(text, std::move(buffer), options, nullptr);
  if (!c) return std::unexpected(std::move(c.error()));
  return std::move(*c).bytes();
}

Status canonicalize_text(PaddedText text, std::string& out, ReadOptions options) {
  auto c = canonicalize_any(text, std::move(out), options, nullptr);
  if (!c) return std::unexpected(std::move(c.error()));
  out = std::move(*c).bytes();
  return {};
}

}  // namespace quillmar::json

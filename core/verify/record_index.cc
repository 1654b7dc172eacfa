// The record index: an open-addressing table from id to position over a record sequence the
// caller owns, the judged flags, and the payloads read so far.
#include <cstring>
#include <deque>
#include <vector>

#include "core/model/schema.h"
#include "core/verify/replay.h"

namespace quillmar::verify {
namespace {

// A slot of the table: 32 bits of the id's hash, kept so that probes and growth compare hashes
// and read a record only to confirm a match, and the record's position. Eight bytes, so that a
// probe's run of slots is one cache line.
struct Slot {
  uint32_t hash = 0;
  uint32_t position = kEmpty;
  static constexpr uint32_t kEmpty = UINT32_MAX;
};

// What is known of a record's payload: not asked for yet, does not read, or where it is kept.
constexpr uint32_t kNotRead = 0;
constexpr uint32_t kUnreadable = 1;
constexpr uint32_t kFirstKept = 2;

}  // namespace

struct RecordIndex::Impl {
  std::span<const model::Record> records;  // the covered prefix
  std::vector<Slot> slots;                 // power-of-two size, at most half full
  std::vector<uint8_t> judged;             // by position
  std::vector<model::RecordKind> kinds;    // by position
  mutable std::vector<uint32_t> payload_state;  // by position
  mutable std::deque<model::Payload> payloads;  // stable addresses
  mutable crypto::VerifierCache verifiers;

  // The slot holding `id`, or the empty slot where it would go.
  // Slots are placed by the high bits of the hash and compared by the low ones.
  static size_t home(uint64_t hash) { return static_cast<size_t>(hash >> 32); }
  static uint32_t tag(uint64_t hash) { return static_cast<uint32_t>(hash); }

  size_t slot_of(const Digest32& id, uint64_t hash) const {
    const size_t mask = slots.size() - 1;
    size_t i = home(hash) & mask;
    while (slots[i].position != Slot::kEmpty &&
           (slots[i].hash != tag(hash) || !IdEqual()(records[slots[i].position].id, id))) {
      i = (i + 1) & mask;
    }
    return i;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots);
    slots.assign(capacity, Slot{});
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.position == Slot::kEmpty) continue;
      // Growth needs the home slot, which the tag no longer holds: it is read from the record.
      size_t i = home(IdHash()(records[s.position].id)) & mask;
      while (slots[i].position != Slot::kEmpty) i = (i + 1) & mask;
      slots[i] = s;
    }
  }

  void reserve(size_t records_count) {
    size_t capacity = 64;
    while (capacity < 2 * records_count) capacity *= 2;
    if (capacity > slots.size()) rehash(capacity);
  }

  std::optional<size_t> position(const Digest32& id) const {
    if (slots.empty()) return std::nullopt;
    const Slot& s = slots[slot_of(id, IdHash()(id))];
    if (s.position == Slot::kEmpty) return std::nullopt;
    return s.position;
  }

  void add(size_t pos) {
    if (2 * (pos + 1) > slots.size()) rehash(slots.empty() ? 64 : slots.size() * 2);
    const model::Record& r = records[pos];
    // A repeated id keeps its first position: references resolve to the earliest record.
    const uint64_t hash = IdHash()(r.id);
    Slot& slot = slots[slot_of(r.id, hash)];
    if (slot.position == Slot::kEmpty) slot = Slot{tag(hash), static_cast<uint32_t>(pos)};
    judged.push_back(0);
    kinds.push_back(r.kind);
    payload_state.push_back(kNotRead);
    if (r.kind == model::RecordKind::Verdict && !r.refs.empty() && r.refs.front().type == model::RefType::Cause) {
      if (auto target = position(r.refs.front().target); target && *target < pos) judged[*target] = 1;
    }
  }
};

RecordIndex::RecordIndex() : impl_(std::make_unique<Impl>()) {}
RecordIndex::~RecordIndex() = default;
RecordIndex::RecordIndex(RecordIndex&&) noexcept = default;
RecordIndex& RecordIndex::operator=(RecordIndex&&) noexcept = default;

void RecordIndex::reserve(size_t records) {
  impl_->reserve(records);
  impl_->judged.reserve(records);
  impl_->kinds.reserve(records);
  impl_->payload_state.reserve(records);
}

void RecordIndex::sync(std::span<const model::Record> records) {
  const size_t from = impl_->judged.size();
  impl_->records = records;
  for (size_t pos = from; pos < records.size(); ++pos) impl_->add(pos);
}

size_t RecordIndex::size() const { return impl_->judged.size(); }

const model::Record* RecordIndex::find(const Digest32& id) const {
  const auto pos = impl_->position(id);
  return pos ? &impl_->records[*pos] : nullptr;
}

std::optional<size_t> RecordIndex::position(const Digest32& id) const { return impl_->position(id); }

const model::Record& RecordIndex::at(size_t position) const { return impl_->records[position]; }

model::RecordKind RecordIndex::kind(size_t position) const { return impl_->kinds[position]; }

bool RecordIndex::judged(const Digest32& id) const {
  const auto pos = impl_->position(id);
  return pos && impl_->judged[*pos] != 0;
}

const model::Payload* RecordIndex::payload(size_t position) const {
  uint32_t& state = impl_->payload_state[position];
  if (state == kNotRead) {
    const model::Record& r = impl_->records[position];
    const model::SchemaInfo* schema = model::find_schema(r.schema);
    auto read = schema == nullptr
                    ? Result<model::Payload>(fail(ErrorCode::Unknown, "unknown schema"))
                    : model::read_payload(schema->payload, std::string_view(reinterpret_cast<const char*>(r.data.data()),
                                                                            r.data.size()));
    if (read) {
      impl_->payloads.push_back(std::move(*read));
      state = static_cast<uint32_t>(kFirstKept + impl_->payloads.size() - 1);
    } else {
      state = kUnreadable;
    }
  }
  return state == kUnreadable ? nullptr : &impl_->payloads[state - kFirstKept];
}

const model::Payload* RecordIndex::payload(const Digest32& id) const {
  const auto pos = impl_->position(id);
  return pos ? payload(*pos) : nullptr;
}

crypto::VerifierCache& RecordIndex::verifiers() const { return impl_->verifiers; }

}  // namespace quillmar::verify

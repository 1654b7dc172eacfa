// The record index: an open-addressing table from id to position over a record sequence the
// caller owns, the judged flags, and the payloads read so far.
#include <cstring>
#include <deque>
#include <vector>

#include "core/model/schema.h"
#include "core/verify/replay.h"

namespace quillmar::verify {
namespace {

constexpr uint32_t kEmpty = 0;  // slots hold position + 1

// Ids are SHA-256 values checked before they are indexed, so any of their bytes spread well;
// mixing all four words keeps the table honest even for ids nobody checked.
uint64_t hash_id(const Digest32& id) {
  uint64_t h = 0x243f6a8885a308d3ULL;
  for (size_t i = 0; i < 32; i += 8) {
    uint64_t w;
    std::memcpy(&w, id.data() + i, 8);
    h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
  }
  return h;
}

// What is known of a record's payload: not asked for yet, does not read, or where it is kept.
constexpr uint32_t kNotRead = 0;
constexpr uint32_t kUnreadable = 1;
constexpr uint32_t kFirstKept = 2;

}  // namespace

struct RecordIndex::Impl {
  std::span<const model::Record> records;  // the covered prefix
  std::vector<uint32_t> slots;             // power-of-two size, at most half full
  std::vector<uint8_t> judged;             // by position
  mutable std::vector<uint32_t> payload_state;  // by position
  mutable std::deque<model::Payload> payloads;  // stable addresses

  size_t slot_of(const Digest32& id) const {
    const size_t mask = slots.size() - 1;
    size_t i = hash_id(id) & mask;
    while (slots[i] != kEmpty && records[slots[i] - 1].id != id) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    std::vector<uint32_t> old = std::move(slots);
    slots.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
    for (uint32_t s : old) {
      if (s != kEmpty) slots[slot_of(records[s - 1].id)] = s;
    }
  }

  std::optional<size_t> position(const Digest32& id) const {
    if (slots.empty()) return std::nullopt;
    const uint32_t s = slots[slot_of(id)];
    if (s == kEmpty) return std::nullopt;
    return s - 1;
  }

  void add(size_t pos) {
    if (2 * (pos + 1) > slots.size()) grow();
    const model::Record& r = records[pos];
    // A repeated id keeps its first position: references resolve to the earliest record.
    const size_t slot = slot_of(r.id);
    if (slots[slot] == kEmpty) slots[slot] = static_cast<uint32_t>(pos + 1);
    judged.push_back(0);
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

}  // namespace quillmar::verify

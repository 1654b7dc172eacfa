// The derived state a writer's caller holds between commits. Every commit must be given exactly the
// state of the log as it stands; comparing two states costs time in the log's length, so the writer
// seals each state it leaves behind and recognises its own unchanged seal in constant time. Any
// mutable access breaks the seal, and a state without a valid seal is compared in full.
#pragma once

#include <cstdint>
#include <utility>

#include "core/verify/state.h"

namespace quillmar::log {

class TrackedState {
 public:
  TrackedState() = default;
  // An unsealed state: the first commit given it compares it in full.
  explicit TrackedState(verify::DerivedState state) : state_(std::move(state)) {}

  // A copy is the same state and may keep the seal; a moved-from state is emptied, so it must not.
  TrackedState(const TrackedState&) = default;
  TrackedState& operator=(const TrackedState&) = default;
  TrackedState(TrackedState&& other) noexcept : state_(std::move(other.state_)), seal_(std::exchange(other.seal_, {})) {}
  TrackedState& operator=(TrackedState&& other) noexcept {
    state_ = std::move(other.state_);
    seal_ = std::exchange(other.seal_, {});
    return *this;
  }

  const verify::DerivedState& get() const { return state_; }
  const verify::DerivedState* operator->() const { return &state_; }
  // Write access breaks the seal: whatever is done through it, the next commit compares in full.
  verify::DerivedState& modify() {
    seal_ = {};
    return state_;
  }
  bool sealed() const { return seal_.writer != 0; }

 private:
  friend class LogWriter;
  struct Seal {
    uint64_t writer = 0;   // the sealing writer's instance number; 0 for none
    uint64_t records = 0;  // how many records its log held when it sealed
  };
  verify::DerivedState state_;
  Seal seal_;
};

}  // namespace quillmar::log

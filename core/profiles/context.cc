#include "core/profiles/context.h"

#include "core/profiles/registry.h"

namespace quillmar::profiles {

const verify::DerivedState* EvaluationContext::state() {
  if (!state_tried_) {
    state_tried_ = true;
    if (replayed_ != nullptr) {
      state_ = &replayed_->state;
    } else if (auto derived = verify::derive_state(records(), own_index_)) {
      // The fresh index took every payload derivation read, for the evaluators to read again.
      derived_ = std::move(*derived);
      state_ = &*derived_;
    }
  }
  return state_;
}

const verify::RecordIndex& EvaluationContext::index() {
  if (!indexed_) {
    indexed_ = true;
    if (replayed_ != nullptr) {
      index_ = &replayed_->index;
    } else {
      // Derivation fills the index first; a derivation that stopped early left a prefix.
      state();
      own_index_.sync(records());
      index_ = &own_index_;
    }
  }
  return *index_;
}

// Each walk of the records asks this of every record it looks at; one pass over the accepted set
// through the index answers them all without a search of the set per record.
void EvaluationContext::build_accepted() {
  accepted_built_ = true;
  accepted_.assign(records().size(), 0);
  const verify::DerivedState* s = state();
  if (s == nullptr) return;
  const verify::RecordIndex& ix = index();
  for (const Digest32& id : s->accepted_records) {
    if (const auto pos = ix.position(id)) accepted_[*pos] = 1;
  }
  // A record repeated later in the log shares the first one's id, and so its acceptance.
  for (size_t pos = 0; pos < accepted_.size(); ++pos) {
    if (accepted_[pos] == 0) accepted_[pos] = accepted_[*ix.position(records()[pos].id)];
  }
}

const receipt::ProfileResult& EvaluationContext::core_result() {
  if (!core_) core_ = evaluate_registered(*find_profile(kCoreProfileId), *this);
  return *core_;
}

}  // namespace quillmar::profiles

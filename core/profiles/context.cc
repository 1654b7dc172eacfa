#include "core/profiles/context.h"

#include "core/profiles/registry.h"

namespace quillmar::profiles {

const verify::DerivedState* EvaluationContext::state() {
  if (!state_tried_) {
    state_tried_ = true;
    // The fresh index takes every payload derivation reads, for the evaluators to read again.
    if (auto derived = verify::derive_state(records(), index_)) state_ = std::move(*derived);
  }
  return state_ ? &*state_ : nullptr;
}

const verify::RecordIndex& EvaluationContext::index() {
  if (!indexed_) {
    // Derivation fills the index first; a derivation that stopped early left a prefix.
    state();
    index_.sync(records());
    indexed_ = true;
  }
  return index_;
}

const ProfileResult& EvaluationContext::core_result() {
  if (!core_) core_ = evaluate_registered(*find_profile(kCoreProfileId), *this);
  return *core_;
}

}  // namespace quillmar::profiles

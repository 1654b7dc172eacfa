// Retractions: an author (or an admin) withdraws an earlier accepted record. The record stays in
// the log; what rests on it becomes tainted, and the live entries it held are released.
#include "core/verify/judging.h"

namespace quillmar::verify {

using model::ReasonCode;

Judgement check_retraction(const Judging& j, const model::RetractionData& d) {
  const auto causes = j.refs_of(RefType::Cause);
  if (causes.size() != 1 || causes.front().target != d.target_id) return ReasonCode::InvalidPayload;
  const model::Record* target = j.find(d.target_id);
  if (target == nullptr) return ReasonCode::RefUnresolved;
  if (!j.state.accepted(d.target_id)) return ReasonCode::InvalidPayload;
  if (target->kind == RecordKind::Verdict || target->kind == RecordKind::Retraction) return ReasonCode::InvalidPayload;
  if (target->author.id != j.subject.author.id && !j.rules.is_admin_retraction_actor(j.subject.author.id)) {
    return ReasonCode::AuthorRoleInvalid;
  }
  return kAccepted;
}

void apply_retraction(DerivedState& s, const model::Record&, const model::RetractionData& d) {
  const Digest32& target = d.target_id;
  // Retracting a retracted record again changes nothing further. Running the clean-up again would
  // release a requirement key that another Requirement may have taken since the first retraction.
  if (!s.retracted_records.insert(target).second) return;

  if (auto it = s.epistemic_dependents.find(target); it != s.epistemic_dependents.end()) {
    // Propagation only reads the dependents, so they can be walked while it runs.
    it->second.for_each_unordered([&](const Digest32& dependent) { taint_with_propagation(s, dependent); });
  }

  if (auto it = s.capability_index.find(target); it != s.capability_index.end()) {
    if (auto live = s.active_capabilities.find(it->second); live != s.active_capabilities.end() && live->second == target) {
      s.active_capabilities.erase(live);
    }
  }
  if (auto it = s.exact_approval_index.find(target); it != s.exact_approval_index.end()) {
    if (auto live = s.valid_approvals.find(it->second); live != s.valid_approvals.end() && live->second == target) {
      s.valid_approvals.erase(live);
    }
  }
  if (auto it = s.class_approval_index.find(target); it != s.class_approval_index.end()) {
    if (auto live = s.class_approvals.find(it->second); live != s.class_approvals.end() && live->second == target) {
      s.class_approvals.erase(live);
    }
  }
  if (auto it = s.requirement_index.find(target); it != s.requirement_index.end()) {
    if (auto keys = s.requirement_keys.find(it->second.request); keys != s.requirement_keys.end()) {
      keys->second.erase(it->second.key);
      if (keys->second.empty()) s.requirement_keys.erase(keys);
    }
  }
}

}  // namespace quillmar::verify

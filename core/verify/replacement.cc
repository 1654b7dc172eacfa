// Which records may replace which: a replacing record keeps the identity of what it replaces
// (the same summary subject, the same approval target or class, the same capability key, the
// same request planned for). A Selection's reaffirmation is checked with the Selection.
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;

enum class ApprovalForm { Exact, Class, Neither };

ApprovalForm form_of(const model::ApprovalData& a) {
  if (a.target_action) return ApprovalForm::Exact;
  if (a.action_class) return ApprovalForm::Class;
  return ApprovalForm::Neither;
}

bool compatible(const model::SummaryData& a, const model::SummaryData& b) {
  return a.summary_type == b.summary_type && a.subject == b.subject && a.scope == b.scope;
}

bool compatible(const model::ApprovalData& a, const model::ApprovalData& b) {
  const ApprovalForm form = form_of(a);
  if (form != form_of(b)) return false;
  switch (form) {
    case ApprovalForm::Exact: return a.target_action == b.target_action && a.scope == b.scope;
    case ApprovalForm::Class: return a.action_class == b.action_class && a.scope == b.scope && a.actor_id == b.actor_id;
    case ApprovalForm::Neither: return false;
  }
  return false;
}

bool compatible(const model::CapabilityData& a, const model::CapabilityData& b) {
  return a.actor_id == b.actor_id && a.action_class == b.action_class && a.scope == b.scope;
}

bool compatible(const model::PlanData& a, const model::PlanData& b) { return a.request_id == b.request_id; }

// Both payloads read as T (else InvalidPayload), then must be compatible (else ReplacementInvalid).
// The subject's payload is read here, before its canonical form is checked.
template <class T>
Judgement compare(const Judging& j, SubjectPayload& payload, const model::Record& replaced) {
  const model::Payload* p = payload.get();
  const T* mine = p ? std::get_if<T>(p) : nullptr;
  const T* theirs = j.read<T>(replaced.id);
  if (mine == nullptr || theirs == nullptr) return ReasonCode::InvalidPayload;
  return compatible(*mine, *theirs) ? kAccepted : Judgement(ReasonCode::ReplacementInvalid);
}

}  // namespace

Judgement check_replacement_compatibility(const Judging& j, SubjectPayload& payload, const model::Record& replaced) {
  switch (j.subject.kind) {
    case RecordKind::Summary: return compare<model::SummaryData>(j, payload, replaced);
    case RecordKind::Approval: return compare<model::ApprovalData>(j, payload, replaced);
    case RecordKind::Capability: return compare<model::CapabilityData>(j, payload, replaced);
    case RecordKind::Plan: return compare<model::PlanData>(j, payload, replaced);
    case RecordKind::Selection: return kAccepted;
    default: return ReasonCode::ReplacementInvalid;
  }
}

}  // namespace quillmar::verify

// Applying an accepted subject to the derived state: the effects every kind shares, then the
// kind's own. A rejected subject changes nothing.
#include "core/crypto/digest.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::Payload;
using model::Record;

// Names the record's kind and its id in lowercase hex, for the Malformed failure that apply
// returns when payload_suits refuses the payload.
std::string unreadable_message(const Record& r) {
  return "cannot apply " + std::string(model::name(r.kind)) + " record " + crypto::to_lower_hex(r.id) +
         ": its payload does not read as one of its kind";
}

// Runs `effect` when the payload is a T; false when it is not.
template <class T, class Effect>
bool with(const Payload* p, Effect&& effect) {
  // A null pointer and a payload holding another alternative both leave d null, so the effect is
  // skipped and false is returned.
  const T* d = p ? std::get_if<T>(p) : nullptr;
  if (d == nullptr) return false;
  effect(*d);
  return true;
}

// Whether the kind's effect reads the payload; the others apply without reading it.
bool effect_reads_payload(RecordKind kind) {
  // Request, Candidate, Evaluation and Verdict apply without a payload; every other kind,
  // including one not listed here, counts as reading it.
  switch (kind) {
    case RecordKind::Request:
    case RecordKind::Candidate:
    case RecordKind::Evaluation:
    case RecordKind::Verdict: return false;
    default: return true;
  }
}

// Checks that the payload suits the kind before anything changes, so a failure leaves the state as it was.
bool payload_suits(RecordKind kind, const Payload* p) {
  // Kinds that read no payload pass whatever p is, including null, because apply passes them null.
  if (!effect_reads_payload(kind)) return true;
  if (p == nullptr) return false;
  switch (kind) {
    case RecordKind::Requirement: return std::holds_alternative<model::RequirementData>(*p);
    case RecordKind::Selection: return std::holds_alternative<model::SelectionData>(*p);
    case RecordKind::Retraction: return std::holds_alternative<model::RetractionData>(*p);
    case RecordKind::Action: return std::holds_alternative<model::ActionData>(*p);
    case RecordKind::Response: return std::holds_alternative<model::ResponseData>(*p);
    case RecordKind::Result: return std::holds_alternative<model::ResultData>(*p);
    case RecordKind::Summary: return std::holds_alternative<model::SummaryData>(*p);
    case RecordKind::Approval: return std::holds_alternative<model::ApprovalData>(*p);
    case RecordKind::Capability: return std::holds_alternative<model::CapabilityData>(*p);
    case RecordKind::Usage: return std::holds_alternative<model::UsageData>(*p);
    case RecordKind::Refusal: return std::holds_alternative<model::RefusalData>(*p);
    case RecordKind::Plan: return std::holds_alternative<model::PlanData>(*p);
    // A payload-reading kind with no case here is refused, so apply never reaches apply_kind for
    // it and the state stays unchanged.
    default: return false;
  }
}

// Each case's result from with is dropped: apply has already run payload_suits, so the payload
// holds the expected alternative. Candidate, Evaluation and Verdict get only the shared effects
// that apply performs.
void apply_kind(DerivedState& s, const Record& r, const Payload* p) {
  switch (r.kind) {
    case RecordKind::Request: apply_request(s, r); return;
    case RecordKind::Requirement: with<model::RequirementData>(p, [&](auto& d) { apply_requirement(s, r, d); }); return;
    case RecordKind::Selection: with<model::SelectionData>(p, [&](auto& d) { apply_selection(s, r, d); }); return;
    case RecordKind::Retraction: with<model::RetractionData>(p, [&](auto& d) { apply_retraction(s, r, d); }); return;
    case RecordKind::Action: with<model::ActionData>(p, [&](auto& d) { apply_action(s, r, d); }); return;
    case RecordKind::Response: with<model::ResponseData>(p, [&](auto& d) { apply_response(s, r, d); }); return;
    case RecordKind::Result: with<model::ResultData>(p, [&](auto& d) { apply_result(s, r, d); }); return;
    case RecordKind::Summary: with<model::SummaryData>(p, [&](auto& d) { apply_summary(s, r, d); }); return;
    case RecordKind::Approval: with<model::ApprovalData>(p, [&](auto& d) { apply_approval(s, r, d); }); return;
    case RecordKind::Capability: with<model::CapabilityData>(p, [&](auto& d) { apply_capability(s, r, d); }); return;
    case RecordKind::Usage: with<model::UsageData>(p, [&](auto& d) { apply_usage(s, r, d); }); return;
    case RecordKind::Refusal: with<model::RefusalData>(p, [&](auto& d) { apply_refusal(s, r, d); }); return;
    case RecordKind::Plan: with<model::PlanData>(p, [&](auto& d) { apply_plan(s, r, d); }); return;
    case RecordKind::Candidate:
    case RecordKind::Evaluation:
    case RecordKind::Verdict: return;
  }
}

}  // namespace

Status apply(DerivedState& state, const Record& subject, const Judgement& judgement, const RecordIndex& index) {
  // A Judgement that tests true carries a rejection reason; a rejected subject returns success and
  // leaves the state untouched.
  if (judgement) return {};
  SubjectPayload payload(subject, index);
  // Only kinds whose effect reads the payload get a pointer; the rest get null, which
  // payload_suits and apply_kind both accept for them.
  const Payload* p = effect_reads_payload(subject.kind) ? payload.get() : nullptr;
  // This check comes before the first insert, so a payload of the wrong kind fails with the state
  // exactly as it was.
  if (!payload_suits(subject.kind, p)) return fail(ErrorCode::Malformed, unreadable_message(subject));

  state.accepted_records.insert(subject.id);
  bool rests_on_withdrawn = false;
  for (const model::Ref& ref : subject.refs) {
    // Only Use and Require refs make the subject depend on a target; Cause and Replace refs add no
    // edge and cannot taint it.
    if (ref.type != RefType::Use && ref.type != RefType::Require) continue;
    // The map is keyed by the record depended on, so for a target it lists every accepted record
    // that Uses or Requires it.
    state.epistemic_dependents[ref.target].insert(subject.id);
    // The loop does not stop at the first withdrawn target, so every edge is still recorded. For
    // refs [Cause A, Use B, Require C] with B retracted, the flag becomes true at B and C still
    // gains the subject as a dependent.
    rests_on_withdrawn = rests_on_withdrawn || state.retracted_records.contains(ref.target) ||
                         state.tainted_records.contains(ref.target);
  }
  // Tainting comes before the kind's own effect, so that effect runs with the subject already
  // marked tainted.
  if (rests_on_withdrawn) taint_with_propagation(state, subject.id);
  apply_kind(state, subject, p);
  return {};
}

}  // namespace quillmar::verify

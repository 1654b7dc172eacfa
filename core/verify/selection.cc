// Selections: a choice among considered candidates, backed by evaluations of them, optionally
// covered by an approval; a Selection that replaces an earlier one reaffirms it.
#include <algorithm>
#include <vector>

#include "core/verify/approval_digest.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;

// The vector is taken by value, so sorting never touches the caller's order. The result is true
// when any id appears twice.
bool has_repeats(std::vector<Digest32> ids) {
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

// Needs `sorted` in ascending order; check_selection passes its sorted copy of considered.
bool contains(const std::vector<Digest32>& sorted, const Digest32& id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// The candidate an accepted Evaluation of either shape judges; null when its payload is not an evaluation's.
const Digest32* evaluated_candidate(const Judging& j, const Digest32& evaluation) {
  // Both evaluation payload shapes carry a candidate field; any other payload gives null, which
  // the caller turns into InvalidPayload.
  const model::Payload* p = j.index.payload(evaluation);
  if (p == nullptr) return nullptr;
  if (const auto* v1 = std::get_if<model::EvaluationData>(p)) return &v1->candidate;
  if (const auto* v2 = std::get_if<model::EvaluationDataV2>(p)) return &v2->candidate;
  return nullptr;
}

// Step 8: the approval that covers the Selection, added to `chosen`.
Judgement check_approval_cover(const Judging& j, const model::SelectionData& d, std::vector<Digest32>& chosen) {
  // The approval is found by a digest of the author, the replaced Selection and the payload; a
  // digest that cannot be formed is InvalidPayload. The approval must be Required by the subject,
  // live, and issued to the subject's author. It expires at its expiry time: with expiry 100, time
  // 100 already gives ApprovalExpired.
  const auto digest = selection_approval_digest(j.subject.author.id, replace_target(j.subject), d);
  if (!digest) return ReasonCode::InvalidPayload;
  const auto entry = j.state.valid_approvals.find(*digest);
  if (entry == j.state.valid_approvals.end()) return ReasonCode::ApprovalMissing;
  const Digest32& approval = entry->second;
  if (!j.has_ref(RefType::Require, approval) || !j.state.live(approval)) return ReasonCode::ApprovalMissing;
  const auto* a = j.read<model::ApprovalData>(approval);
  if (a == nullptr) return ReasonCode::InvalidPayload;
  if (!a->actor_id || *a->actor_id != j.subject.author.id) return ReasonCode::ApprovalMissing;
  if (a->expiry && j.subject.time >= *a->expiry) return ReasonCode::ApprovalExpired;
  // Added to chosen so that step 9 expects a Require ref to it.
  chosen.push_back(approval);
  return kAccepted;
}

Judgement check_reaffirmation(const Judging& j, const model::SelectionData& d, const Digest32& replaced) {
  const auto* earlier = j.read<model::SelectionData>(replaced);
  // The replaced record must read as a Selection, and the objective must stay the same.
  if (earlier == nullptr) return ReasonCode::InvalidPayload;
  if (earlier->objective != d.objective) return ReasonCode::ReaffirmationInvalid;
  // An empty reaffirmation_actors set lets any author reaffirm.
  if (!j.rules.reaffirmation_actors.empty() && !j.rules.is_reaffirmation_actor(j.subject.author.id)) {
    return ReasonCode::ReaffirmationInvalid;
  }
  return kAccepted;
}

}  // namespace

Judgement check_selection(const Judging& j, const model::SelectionData& d) {
  // 1. What is considered.
  if (d.considered.empty() || d.considered.size() > j.rules.max_considered) return ReasonCode::SelectionInvalid;
  std::vector<Digest32> considered = d.considered;
  std::sort(considered.begin(), considered.end());
  if (std::adjacent_find(considered.begin(), considered.end()) != considered.end()) return ReasonCode::SelectionInvalid;
  // 2. Each considered id is an accepted Candidate of the space, in list order.
  for (const Digest32& id : d.considered) {
    // Ids are checked in the payload's own order, so the first bad id in that order decides. A
    // non-Candidate or foreign-space id gives PayloadRefUnresolved.
    const model::Record* c = j.accepted_of_kind(id, RecordKind::Candidate);
    if (c == nullptr || c->space != j.subject.space) return ReasonCode::PayloadRefUnresolved;
  }
  // 3. Used evaluations, retracted or not, judge considered candidates.
  size_t used_evaluations = 0;
  for (const model::Ref& use : j.refs_of(RefType::Use)) {
    // Use refs to anything that is not an accepted Evaluation are skipped and not counted.
    if (j.accepted_of_kind(use.target, RecordKind::Evaluation) == nullptr) continue;
    const Digest32* candidate = evaluated_candidate(j, use.target);
    if (candidate == nullptr) return ReasonCode::InvalidPayload;
    if (!contains(considered, *candidate)) return ReasonCode::SelectionInvalid;
    ++used_evaluations;
  }
  // 4-7. The chosen candidates.
  std::vector<Digest32> chosen;
  // Without selected, chosen stays empty and steps 4-7 are skipped. Step 9 then allows no Require
  // refs except a required approval.
  if (d.selected) {
    chosen = *d.selected;
    if (chosen.empty() || has_repeats(chosen)) return ReasonCode::SelectionInvalid;
    for (const Digest32& id : chosen) {
      if (!contains(considered, id)) return ReasonCode::SelectionInvalid;
    }
    // Under Manifest binding, every chosen candidate's source must itself be Manifest-bound.
    if (j.rules.min_binding == model::BindingMode::Manifest) {
      for (const Digest32& id : chosen) {
        const auto* c = j.read<model::CandidateData>(id);
        if (c == nullptr) return ReasonCode::InvalidPayload;
        if (c->source.binding != model::BindingMode::Manifest) return ReasonCode::SelectionInvalid;
      }
    }
    if (j.rules.selection_requires_evaluation && used_evaluations == 0) return ReasonCode::SelectionInvalid;
  }
  // 8. Approval.
  if (j.rules.selection_requires_approval) {
    // A Judgement that tests true is a failure and is returned as is.
    if (auto failed = check_approval_cover(j, d, chosen)) return failed;
  }
  // 9. It Requires exactly what it chose (and its approval). Require refs are in target order.
  std::sort(chosen.begin(), chosen.end());
  const auto requires_ = j.refs_of(RefType::Require);
  if (!std::equal(requires_.begin(), requires_.end(), chosen.begin(), chosen.end(),
                  [](const model::Ref& r, const Digest32& id) { return r.target == id; })) {
    return ReasonCode::SelectionInvalid;
  }
  // 10. Reaffirmation.
  if (const auto replaced = replace_target(j.subject)) return check_reaffirmation(j, d, *replaced);
  return kAccepted;
}

void apply_selection(DerivedState& s, const model::Record& r, const model::SelectionData& d) {
  const auto replaced = replace_target(r);
  if (replaced) s.replaced_records.insert(*replaced);
  // Skips working out the digest when no exact approval exists at all.
  if (s.valid_approvals.empty()) return;
  const auto digest = selection_approval_digest(r.author.id, replaced, d);
  if (!digest) return;
  const auto entry = s.valid_approvals.find(*digest);
  if (entry == s.valid_approvals.end()) return;
  const Digest32 approval = entry->second;
  const bool requires_it = std::any_of(r.refs.begin(), r.refs.end(), [&](const model::Ref& ref) {
    return ref.type == RefType::Require && ref.target == approval;
  });
  // Only an approval the Selection actually Required is used up.
  if (!requires_it) return;
  // The approval leaves both indexes, so it cannot cover a second Selection.
  s.valid_approvals.erase(entry);
  s.exact_approval_index.erase(approval);
}

}  // namespace quillmar::verify

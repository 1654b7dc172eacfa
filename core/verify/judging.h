// What the judgement of one subject shares between the generic checks, the kind checks and the
// effects of each kind. Internal to core/verify: callers use replay.h.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/verify/replay.h"
#include "core/verify/rules.h"
#include "core/verify/state.h"

namespace quillmar::verify {

using model::RecordKind;
using model::RefType;

inline constexpr Judgement kAccepted = std::nullopt;

// A subject under judgement, with the records before it, the rules and the state after them.
// The kind checks run only after the generic ones: the refs are in canonical order and every
// target resolves.
struct Judging {
  const model::Record& subject;
  const RecordIndex& index;
  const VerifierRules& rules;
  const DerivedState& state;

  const model::Record* find(const Digest32& id) const { return index.find(id); }

  bool same_thread_and_space(const model::Record& r) const {
    return r.thread == subject.thread && r.space == subject.space;
  }

  // The refs of one type, in ref order (they are contiguous in canonical order).
  std::span<const model::Ref> refs_of(RefType type) const {
    auto lo = std::lower_bound(subject.refs.begin(), subject.refs.end(), type,
                               [](const model::Ref& r, RefType t) { return r.type < t; });
    auto hi = std::upper_bound(lo, subject.refs.end(), type,
                               [](RefType t, const model::Ref& r) { return t < r.type; });
    return {lo, hi};
  }

  bool has_ref(RefType type, const Digest32& target) const {
    return std::binary_search(subject.refs.begin(), subject.refs.end(), model::Ref{type, target});
  }

  // An earlier record's payload read by its schema, when that is a T: null when the id does not
  // resolve, the bytes do not read, or the schema's payload type is another kind's.
  template <class T>
  const T* read(const Digest32& id) const {
    const model::Payload* p = index.payload(id);
    return p ? std::get_if<T>(p) : nullptr;
  }

  // The record with this id when it is accepted and of this kind.
  const model::Record* accepted_of_kind(const Digest32& id, RecordKind kind) const {
    const model::Record* r = find(id);
    return r != nullptr && r->kind == kind && state.accepted(id) ? r : nullptr;
  }
};

// A subject's own payload read by its schema: from the index when the subject is the record the
// index holds for its id (the replay walk), read here otherwise (a writer's new subject).
class SubjectPayload {
 public:
  SubjectPayload(const model::Record& subject, const RecordIndex& index) : subject_(subject), index_(index) {}
  // Null when the schema is none of the known ones or the bytes do not read.
  const model::Payload* get();

 private:
  const model::Record& subject_;
  const RecordIndex& index_;
  bool tried_ = false;
  const model::Payload* payload_ = nullptr;
  std::optional<model::Payload> local_;
};

// The judgement with the id check left out when the caller has already recomputed the id.
Judgement judge_subject(const model::Record& subject, const RecordIndex& index, const VerifierRules& rules,
                        const DerivedState& state, bool id_checked);

// The Verdict check; on success also the recorded VerdictData.
struct VerdictCheck {
  Judgement judgement;
  model::VerdictData data;
};
VerdictCheck check_verdict_record(const model::Record& verdict, const RecordIndex& index, const VerifierRules& rules,
                                  bool id_checked);

// The Verdict payload if `data` is exactly the canonical bytes of one, else nothing.
std::optional<model::VerdictData> canonical_verdict(std::string_view data);

// A recorded verdict against a judgement: nothing when they agree, else the replay's failure.
std::optional<model::ReasonCode> compare_verdict(const model::VerdictData& recorded, const Judgement& judged);

// ---- kind checks (step 11 of the judgement), one file per kind or family ----
Judgement check_request(const Judging& j, const model::RequestData& d);
Judgement check_requirement(const Judging& j, const model::RequirementData& d);
Judgement check_candidate(const Judging& j, const model::CandidateData& d);
Judgement check_evaluation(const Judging& j, const model::EvaluationData& d);
Judgement check_evaluation(const Judging& j, const model::EvaluationDataV2& d);
Judgement check_selection(const Judging& j, const model::SelectionData& d);
Judgement check_retraction(const Judging& j, const model::RetractionData& d);
Judgement check_action(const Judging& j, const model::ActionData& d);
Judgement check_response(const Judging& j, const model::ResponseData& d);
Judgement check_result(const Judging& j, const model::ResultData& d);
Judgement check_summary(const Judging& j, const model::SummaryData& d);
Judgement check_approval(const Judging& j, const model::ApprovalData& d);
Judgement check_usage(const Judging& j, const model::UsageData& d);
Judgement check_refusal(const Judging& j, const model::RefusalData& d);
Judgement check_plan(const Judging& j, const model::PlanData& d);

// Step 8 after the generic part: the kind's compatibility rule between the subject and the
// accepted record of its kind that it replaces.
Judgement check_replacement_compatibility(const Judging& j, SubjectPayload& payload, const model::Record& replaced);

// ---- effects of an accepted subject (after the common ones) ----
void apply_request(DerivedState& s, const model::Record& r);
void apply_requirement(DerivedState& s, const model::Record& r, const model::RequirementData& d);
void apply_selection(DerivedState& s, const model::Record& r, const model::SelectionData& d);
void apply_retraction(DerivedState& s, const model::Record& r, const model::RetractionData& d);
void apply_action(DerivedState& s, const model::Record& r, const model::ActionData& d);
void apply_response(DerivedState& s, const model::Record& r, const model::ResponseData& d);
void apply_result(DerivedState& s, const model::Record& r, const model::ResultData& d);
void apply_summary(DerivedState& s, const model::Record& r, const model::SummaryData& d);
void apply_approval(DerivedState& s, const model::Record& r, const model::ApprovalData& d);
void apply_capability(DerivedState& s, const model::Record& r, const model::CapabilityData& d);
void apply_usage(DerivedState& s, const model::Record& r, const model::UsageData& d);
void apply_refusal(DerivedState& s, const model::Record& r, const model::RefusalData& d);
void apply_plan(DerivedState& s, const model::Record& r, const model::PlanData& d);

// The target of the record's Replace ref, if it has one (the first, should it have several).
std::optional<Digest32> replace_target(const model::Record& r);

// Marks `id` tainted and, through `epistemic_dependents`, everything that rests on it.
void taint_with_propagation(DerivedState& s, const Digest32& id);

// The standing section, from the final state of a successful replay.
Standing derive_standing(const DerivedState& s, const RecordIndex& index);

// Source identifiers: exactly the length the algorithm gives, in lowercase hex.
bool is_lower_hex(std::string_view s, size_t length);

}  // namespace quillmar::verify

// Candidates: proposed source states, each a root, a continuation of a candidate that an accepted
// Selection chose, or a derivation from earlier candidates and evaluations.
#include <algorithm>

#include "core/source/artifact_ref.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::CandidateBasis;
using model::ReasonCode;

// Length in hex characters of a Git object id: 40 for SHA-1, 64 for any other algorithm.
size_t tree_length(model::GitAlgo algo) { return algo == model::GitAlgo::Sha1 ? 40 : 64; }

// Both the tree and any commit must be lowercase hex of the algorithm's length. The binding mode
// must then match the presence of a manifest hash: for a 40-character SHA-1 tree with no manifest
// hash, Reported holds and Manifest fails.
bool binding_holds(const model::SourceBinding& source) {
  const size_t length = tree_length(source.git.algo);
  if (!is_lower_hex(source.git.tree, length)) return false;
  if (source.git.commit && !is_lower_hex(*source.git.commit, length)) return false;
  const auto expected = source.manifest_hash ? model::BindingMode::Manifest : model::BindingMode::Reported;
  return source.binding == expected;
}

// A root has no parent and at most one Cause. When that Cause exists, it must be an accepted
// Request.
bool root_lineage(const Judging& j, const model::CandidateData& d) {
  const auto causes = j.refs_of(RefType::Cause);
  if (d.parent || causes.size() > 1) return false;
  return causes.empty() || j.accepted_of_kind(causes.front().target, RecordKind::Request) != nullptr;
}

// A derivation has no parent and at least one Cause, and each Cause must be an accepted Candidate
// or an accepted Evaluation.
bool derivation_lineage(const Judging& j, const model::CandidateData& d) {
  const auto causes = j.refs_of(RefType::Cause);
  if (d.parent || causes.empty()) return false;
  return std::all_of(causes.begin(), causes.end(), [&](const model::Ref& c) {
    return j.accepted_of_kind(c.target, RecordKind::Candidate) != nullptr ||
           j.accepted_of_kind(c.target, RecordKind::Evaluation) != nullptr;
  });
}

Judgement continuation_lineage(const Judging& j, const model::CandidateData& d) {
  const auto causes = j.refs_of(RefType::Cause);
  // Exactly one Cause is allowed, and it must be the Selection that the continuation follows.
  if (causes.size() != 1) return ReasonCode::LineageInvalid;
  const Digest32& anchor = causes.front().target;
  if (j.accepted_of_kind(anchor, RecordKind::Selection) == nullptr) return ReasonCode::LineageInvalid;
  // This refusal of a retracted or tainted Selection applies only when the rules ask for it.
  if (j.rules.reject_compromised_continuation &&
      (j.state.retracted_records.contains(anchor) || j.state.tainted_records.contains(anchor))) {
    return ReasonCode::LineageInvalid;
  }
  if (!d.parent) return ReasonCode::LineageInvalid;
  const auto* selection = j.read<model::SelectionData>(anchor);
  // The Selection was accepted but its payload does not read as a Selection, which is reported as
  // an invalid payload rather than a lineage fault.
  if (selection == nullptr) return ReasonCode::InvalidPayload;
  // A Selection that chose nothing, or chose candidates other than this one's parent, gives no
  // lineage to continue.
  if (!selection->selected || std::find(selection->selected->begin(), selection->selected->end(), *d.parent) ==
                                  selection->selected->end()) {
    return ReasonCode::LineageInvalid;
  }
  return kAccepted;
}

}  // namespace

bool is_lower_hex(std::string_view s, size_t length) {
  // The length must match exactly, and only 0-9 and a-f pass, so uppercase hex is refused.
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Judgement check_candidate(const Judging& j, const model::CandidateData& d) {
  // Checks run in order (binding, artifact list, parent, then lineage), and the first failure's
  // reason is returned.
  if (!binding_holds(d.source)) return ReasonCode::SourceBindingInvalid;
  if (d.artifacts && !source::is_valid_list(*d.artifacts)) return ReasonCode::ArtifactRefInvalid;
  if (d.parent) {
    const model::Record* parent = j.accepted_of_kind(*d.parent, RecordKind::Candidate);
    // A parent that is missing, not an accepted Candidate, or in another space fails here before
    // any lineage check.
    if (parent == nullptr || parent->space != j.subject.space) return ReasonCode::PayloadRefUnresolved;
  }
  switch (d.basis) {
    case CandidateBasis::Root: return root_lineage(j, d) ? kAccepted : Judgement(ReasonCode::LineageInvalid);
    case CandidateBasis::Derivation:
      return derivation_lineage(j, d) ? kAccepted : Judgement(ReasonCode::LineageInvalid);
    case CandidateBasis::Continuation: return continuation_lineage(j, d);
  }
  // Reached only when the basis matches none of the cases above.
  return ReasonCode::LineageInvalid;
}

}  // namespace quillmar::verify

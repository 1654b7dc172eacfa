// Evaluations: one candidate judged, in the v1 shape or the extended shape (plain or attested).
#include <algorithm>

#include "core/model/schema.h"
#include "core/source/artifact_ref.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;

const Digest32& attested_schema() {
  static const Digest32 id = model::schema_id("quillmar.evaluation.attested.v1");
  return id;
}

// The candidate judged is an accepted Candidate of the space, and the evaluation Uses it.
Judgement check_candidate_judged(const Judging& j, const Digest32& candidate) {
  const model::Record* c = j.accepted_of_kind(candidate, RecordKind::Candidate);
  if (c == nullptr || c->space != j.subject.space) return ReasonCode::PayloadRefUnresolved;
  if (!j.has_ref(RefType::Use, candidate)) return ReasonCode::EvaluationInvalid;
  return kAccepted;
}

}  // namespace

Judgement check_evaluation(const Judging& j, const model::EvaluationData& d) {
  return check_candidate_judged(j, d.candidate);
}

Judgement check_evaluation(const Judging& j, const model::EvaluationDataV2& d) {
  if (j.subject.schema == attested_schema()) {
    if (!j.subject.author.signature) return ReasonCode::SignatureMissing;
    // The key itself was checked with the signature; an attestation also needs a pinned author.
    if (j.rules.keys_of(j.subject.author.id) == nullptr) return ReasonCode::SignatureInvalid;
  }
  if (auto failed = check_candidate_judged(j, d.candidate)) return failed;
  if (d.evaluator.id.empty()) return ReasonCode::EvaluationInvalid;
  if (!source::is_valid_list(d.evidence)) return ReasonCode::ArtifactRefInvalid;
  if (std::adjacent_find(d.requirements.begin(), d.requirements.end(), std::greater_equal<>()) !=
      d.requirements.end()) {
    return ReasonCode::EvaluationInvalid;
  }
  for (const Digest32& requirement : d.requirements) {
    const model::Record* r = j.accepted_of_kind(requirement, RecordKind::Requirement);
    if (r == nullptr || r->space != j.subject.space || !j.has_ref(RefType::Use, requirement)) {
      return ReasonCode::EvaluationInvalid;
    }
  }
  return kAccepted;
}

}  // namespace quillmar::verify

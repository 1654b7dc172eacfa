/*
 * Starts from the schema's base class and lowers it by each Use or Require target found in the
 * log: that target's own class when it is in good standing, Assumed otherwise.
 */
#include "core/verify/evidence.h"

#include "core/model/schema.h"

namespace quillmar::verify {

using model::EvidenceClass;

EvidenceClass derive_evidence(const Digest32& schema, std::span<const model::Ref> refs, const EvidenceLookup& log) {
  EvidenceClass e = model::schema_base_class(schema);
  for (const model::Ref& ref : refs) {
    if (ref.type != model::RefType::Use && ref.type != model::RefType::Require) continue;
    const model::Record* target = log.find(ref.target);
    if (target == nullptr) continue;
    e = model::weakest(e, log.in_good_standing(ref.target) ? target->evidence : EvidenceClass::Assumed);
  }
  return e;
}

}  // namespace quillmar::verify

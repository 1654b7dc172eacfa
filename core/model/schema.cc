#include "core/model/schema.h"

#include <algorithm>

namespace quillmar::model {
namespace {

using K = RecordKind;
using E = EvidenceClass;

constexpr SchemaInfo kSchemas[] = {
    {"quillmar.request.v1", K::Request, E::Reported},
    {"quillmar.action.v1", K::Action, E::Reported},
    {"quillmar.response.v1", K::Response, E::Reported},
    {"quillmar.result.v1", K::Result, E::Reported},
    {"quillmar.result.effect_confirmation.v1", K::Result, E::Reported},
    {"quillmar.result.external_receipt.v1", K::Result, E::Verified},
    {"quillmar.summary.v1", K::Summary, E::Inferred},
    {"quillmar.approval.v1", K::Approval, E::Reported},
    {"quillmar.capability.v1", K::Capability, E::Reported},
    {"quillmar.usage.v1", K::Usage, E::Reported},
    {"quillmar.refusal.v1", K::Refusal, E::Reported},
    {"quillmar.verdict.v1", K::Verdict, E::Deterministic},
    {"quillmar.plan.v1", K::Plan, E::Inferred},
    {"quillmar.retraction.v1", K::Retraction, E::Reported},
    {"quillmar.candidate.v1", K::Candidate, E::Reported},
    {"quillmar.evaluation.v1", K::Evaluation, E::Reported},
    {"quillmar.evaluation.v2", K::Evaluation, E::Reported},
    {"quillmar.evaluation.attested.v1", K::Evaluation, E::Verified},
    {"quillmar.selection.v1", K::Selection, E::Inferred},
    {"quillmar.requirement.v1", K::Requirement, E::Reported},
};
static_assert(std::size(kSchemas) == 20);

struct SchemaIndex {
  std::array<Digest32, std::size(kSchemas)> ids;
  SchemaIndex() {
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = schema_id(kSchemas[i].name);
  }
};

const SchemaIndex& index() {
  static const SchemaIndex idx;
  return idx;
}

}  // namespace

std::span<const SchemaInfo> known_schemas() { return kSchemas; }

Digest32 schema_id(std::string_view name) { return sha256(name); }

const SchemaInfo* find_schema(const Digest32& id) {
  const auto& ids = index().ids;
  auto it = std::find(ids.begin(), ids.end(), id);
  return it == ids.end() ? nullptr : &kSchemas[it - ids.begin()];
}

EvidenceClass schema_base_class(const Digest32& id) {
  const SchemaInfo* s = find_schema(id);
  return s ? s->base : EvidenceClass::Assumed;
}

Digest32 default_space_id() {
  static const Digest32 id = sha256(std::string_view("quillmar.default_space.v1"));
  return id;
}

EvidenceClass derive_evidence(const Digest32& schema, std::span<const Ref> refs, const EvidenceLookup& log) {
  EvidenceClass e = schema_base_class(schema);
  for (const Ref& ref : refs) {
    if (ref.type != RefType::Use && ref.type != RefType::Require) continue;
    const Record* target = log.find(ref.target);
    if (target == nullptr) continue;
    e = weakest(e, log.in_good_standing(ref.target) ? target->evidence : EvidenceClass::Assumed);
  }
  return e;
}

}  // namespace quillmar::model

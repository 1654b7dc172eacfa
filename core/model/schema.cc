/*
 * Builds, on first use, a fixed table of twenty schema rows, each given the SHA-256 of its name as
 * its id. Lookups by id go through a position index sorted by digest, and lookups by name scan the
 * rows in order. The table is a function-local static, so the span from known_schemas and every
 * pointer returned here stay valid for the rest of the program. An id that matches no row falls
 * back to the Assumed evidence class.
 */
#include "core/model/schema.h"

#include <algorithm>
#include <array>

#include "core/crypto/digest.h"

namespace quillmar::model {
namespace {

using K = RecordKind;
using E = EvidenceClass;
using P = PayloadType;

// One compile-time row of the schema table; the id is not stored here but filled in by Table's
// constructor.
struct Row {
  std::string_view name;
  RecordKind kind;
  EvidenceClass base;
  PayloadType payload;
};

// A name is its own schema even when its kind and payload type match another row. For example,
// quillmar.evaluation.v2 and quillmar.evaluation.attested.v1 both read as EvaluationV2, but they
// start from Reported and Verified.
constexpr Row kRows[] = {
    {"quillmar.request.v1", K::Request, E::Reported, P::Request},
    {"quillmar.action.v1", K::Action, E::Reported, P::Action},
    {"quillmar.response.v1", K::Response, E::Reported, P::Response},
    {"quillmar.result.v1", K::Result, E::Reported, P::Result},
    {"quillmar.result.effect_confirmation.v1", K::Result, E::Reported, P::Result},
    {"quillmar.result.external_receipt.v1", K::Result, E::Verified, P::Result},
    {"quillmar.summary.v1", K::Summary, E::Inferred, P::Summary},
    {"quillmar.approval.v1", K::Approval, E::Reported, P::Approval},
    {"quillmar.capability.v1", K::Capability, E::Reported, P::Capability},
    {"quillmar.usage.v1", K::Usage, E::Reported, P::Usage},
    {"quillmar.refusal.v1", K::Refusal, E::Reported, P::Refusal},
    {"quillmar.verdict.v1", K::Verdict, E::Deterministic, P::Verdict},
    {"quillmar.plan.v1", K::Plan, E::Inferred, P::Plan},
    {"quillmar.retraction.v1", K::Retraction, E::Reported, P::Retraction},
    {"quillmar.candidate.v1", K::Candidate, E::Reported, P::Candidate},
    {"quillmar.evaluation.v1", K::Evaluation, E::Reported, P::Evaluation},
    {"quillmar.evaluation.v2", K::Evaluation, E::Reported, P::EvaluationV2},
    {"quillmar.evaluation.attested.v1", K::Evaluation, E::Verified, P::EvaluationV2},
    {"quillmar.selection.v1", K::Selection, E::Inferred, P::Selection},
    {"quillmar.requirement.v1", K::Requirement, E::Reported, P::Requirement},
};
constexpr size_t kCount = std::size(kRows);
// by_id stores positions as uint8_t, so the row count must stay below 256. This assertion pins the
// count at twenty, so adding a row means updating it.
static_assert(kCount == 20);

// The rows with their ids, and their positions sorted by id for binary search.
struct Table {
  std::array<SchemaInfo, kCount> rows;
  std::array<uint8_t, kCount> by_id;
  Table() {
    for (size_t i = 0; i < kCount; ++i) {
      rows[i] = {kRows[i].name, kRows[i].kind, kRows[i].base, kRows[i].payload, schema_id(kRows[i].name)};
      by_id[i] = static_cast<uint8_t>(i);
    }
    // Sorting positions rather than rows keeps rows in table order for known_schemas, while by_id
    // gives find_schema its digest order for lower_bound.
    std::sort(by_id.begin(), by_id.end(), [&](uint8_t a, uint8_t b) { return rows[a].id < rows[b].id; });
  }
};

const Table& table() {
  // Initialised once, on the first call, so each name is hashed only once for the whole program.
  static const Table t;
  return t;
}

}  // namespace

std::span<const SchemaInfo> known_schemas() { return table().rows; }

Digest32 schema_id(std::string_view name) { return crypto::sha256(name); }

const SchemaInfo* find_schema(const Digest32& id) {
  const Table& t = table();
  // lower_bound yields the first position whose id is not less than the key. The check below
  // rejects an id that sorts between two known ids or past the last one.
  auto it = std::lower_bound(t.by_id.begin(), t.by_id.end(), id,
                             [&](uint8_t i, const Digest32& key) { return t.rows[i].id < key; });
  if (it == t.by_id.end() || t.rows[*it].id != id) return nullptr;
  return &t.rows[*it];
}

const SchemaInfo* find_schema_by_name(std::string_view name) {
  // Twenty rows are scanned in table order. Names in the table are distinct, so the first match is
  // the only match.
  for (const SchemaInfo& s : table().rows) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

EvidenceClass schema_base_class(const Digest32& id) {
  const SchemaInfo* s = find_schema(id);
  return s ? s->base : EvidenceClass::Assumed;
}

Digest32 default_space_id() {
  // Hashed once and cached, the same way as schema_id. The name is not a row of the table, so
  // find_schema returns null for this id.
  static const Digest32 id = crypto::sha256(std::string_view("quillmar.default_space.v1"));
  return id;
}

}  // namespace quillmar::model

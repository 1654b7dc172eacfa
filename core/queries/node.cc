#include "core/queries/node.h"

#include "core/crypto/digest.h"

namespace quillmar::queries {
namespace {

using model::RecordKind;

void write_hex(json::CanonicalWriter& w, const Digest32& id) { w.string(crypto::to_lower_hex(id)); }

// The artifact identities a record is bound to: a Candidate's or a Result's artifacts, an extended
// Evaluation's evidence. Null when the record has none of these.
const std::vector<model::ArtifactRef>* artifacts_of(const QueryContext& ctx, size_t position) {
  switch (ctx.at(position).kind) {
    case RecordKind::Candidate:
      if (const auto* c = ctx.payload_as<model::CandidateData>(position); c && c->artifacts) return &*c->artifacts;
      return nullptr;
    case RecordKind::Result:
      if (const auto* r = ctx.payload_as<model::ResultData>(position); r && r->artifacts) return &*r->artifacts;
      return nullptr;
    case RecordKind::Evaluation:
      if (const auto* e = ctx.payload_as<model::EvaluationDataV2>(position)) return &e->evidence;
      return nullptr;
    default: return nullptr;
  }
}

std::string_view standing_of(const QueryContext& ctx, const model::Record& r) {
  switch (r.kind) {
    case RecordKind::Candidate: return ctx.standing().compromised.contains(r.id) ? "compromised" : "sound";
    case RecordKind::Selection: return ctx.standing().unsound.contains(r.id) ? "unsound" : "sound";
    default: return "n/a";
  }
}

}  // namespace

void write_node(json::CanonicalWriter& w, const QueryContext& ctx, size_t position) {
  const model::Record& r = ctx.at(position);
  w.begin_object();
  if (const auto* artifacts = artifacts_of(ctx, position); artifacts && !artifacts->empty()) {
    w.key("artifacts");
    w.begin_array();
    for (const model::ArtifactRef& a : *artifacts) {
      w.begin_object();
      w.key("digest");
      w.string(a.digest);
      w.key("name");
      if (a.name) {
        w.string(*a.name);
      } else {
        w.null();
      }
      w.key("scheme");
      w.string(a.scheme);
      w.end_object();
    }
    w.end_array();
  }
  w.key("id");
  write_hex(w, r.id);
  w.key("kind");
  w.string(model::name(r.kind));
  if (r.kind == RecordKind::Evaluation) {
    if (const auto* e = ctx.payload_as<model::EvaluationDataV2>(position); e && !e->requirements.empty()) {
      w.key("requirements");
      w.begin_array();
      for (const Digest32& req : e->requirements) write_hex(w, req);
      w.end_array();
    }
  }
  w.key("retracted");
  w.boolean(ctx.retracted(r.id));
  w.key("standing");
  w.string(standing_of(ctx, r));
  w.key("tainted");
  w.boolean(ctx.tainted(r.id));
  w.end_object();
}

void write_evidence_items(json::CanonicalWriter& w, const QueryContext& ctx, size_t position) {
  w.begin_array();
  for (const model::Ref& ref : ctx.at(position).refs) {
    if (ref.type != model::RefType::Use) continue;
    const auto used = ctx.position(ref.target);
    if (!used || ctx.at(*used).kind != RecordKind::Evaluation) continue;
    // The payload was read by the record's schema: the v1 shape for the v1 schema, the extended
    // shape for the other two; any other schema reads as something else and gives no item.
    const std::string* criterion = nullptr;
    const model::EvaluationOutcome* outcome = nullptr;
    if (const auto* e = ctx.payload_as<model::EvaluationData>(*used)) {
      criterion = &e->criterion;
      outcome = &e->outcome;
    } else if (const auto* e2 = ctx.payload_as<model::EvaluationDataV2>(*used)) {
      criterion = &e2->criterion;
      outcome = &e2->outcome;
    } else {
      continue;
    }
    w.begin_object();
    w.key("criterion");
    w.string(*criterion);
    w.key("node");
    write_node(w, ctx, *used);
    w.key("outcome");
    w.string(model::outcome_label(*outcome));
    w.end_object();
  }
  w.end_array();
}

QueryResult<size_t> check_target(const QueryContext& ctx, const Digest32& id, std::optional<ExpectedKind> kind) {
  const auto position = ctx.position(id);
  if (!position) return std::unexpected(not_found(id));
  const RecordKind k = ctx.at(*position).kind;
  // A Verdict is never in the accepted set, yet nothing rejected it: it gets its own answer.
  if (k == RecordKind::Verdict) return std::unexpected(is_a_verdict(id));
  if (!ctx.accepted(*position)) return std::unexpected(rejected(id));
  if (kind) {
    const bool fits = k == RecordKind::Candidate || (*kind == ExpectedKind::CandidateOrSelection && k == RecordKind::Selection);
    if (!fits) return std::unexpected(wrong_kind(id, *kind));
  }
  return *position;
}

}  // namespace quillmar::queries

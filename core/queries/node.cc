/*
 * Writes the JSON shapes that query answers are built from and checks a query's target before a
 * query runs. write_node emits a record's facts from the context, and write_evidence_items wraps
 * write_node for each Evaluation a record Uses. Members of each object are written in ascending
 * order of their names. check_target turns an id into a log position or into the error that
 * explains why it cannot be queried.
 */
#include "core/queries/node.h"


namespace quillmar::queries {
namespace {

using model::RecordKind;

// Only candidates and selections have a standing: a candidate's comes from compromised, a
// selection's from unsound; any other kind reads "n/a".
std::string_view standing_of(const NodeFacts& f) {
  switch (f.kind) {
    case RecordKind::Candidate: return f.compromised ? "compromised" : "sound";
    case RecordKind::Selection: return f.unsound ? "unsound" : "sound";
    default: return "n/a";
  }
}

}  // namespace

void write_node(json::CanonicalWriter& w, const QueryContext& ctx, size_t position) {
  const NodeFacts& f = ctx.facts(position);
  // Keys go in ascending name order, so a new member must be written at its sorted place. The
  // artifacts and requirements arrays are left out when they are empty.
  w.begin_object();
  if (!f.artifacts.empty()) {
    w.key("artifacts");
    w.begin_array();
    for (const model::ArtifactRef& a : f.artifacts) {
      w.begin_object();
      w.key("digest");
      w.string(a.digest);
      w.key("name");
      // The name key is always present and holds null when the artifact has no name.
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
  w.hex(f.id);
  w.key("kind");
  w.string(model::name(f.kind));
  if (!f.requirements.empty()) {
    w.key("requirements");
    w.begin_array();
    for (const Digest32& req : f.requirements) w.hex(req);
    w.end_array();
  }
  w.key("retracted");
  w.boolean(f.retracted);
  w.key("standing");
  w.string(standing_of(f));
  w.key("tainted");
  w.boolean(f.tainted);
  w.end_object();
}

void write_evidence_items(json::CanonicalWriter& w, const QueryContext& ctx, size_t position) {
  w.begin_array();
  for (const model::Ref& ref : ctx.at(position).refs) {
    // Only Use refs count. A ref whose target is not in the log, or is not an Evaluation, gives no
    // item.
    if (ref.type != model::RefType::Use) continue;
    const auto used = ctx.position(ref.target);
    if (!used || ctx.kind(*used) != RecordKind::Evaluation) continue;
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
  // The checks run in this order: not in the log, a Verdict, not accepted, then the wrong kind.
  if (!position) return std::unexpected(not_found(id));
  const RecordKind k = ctx.kind(*position);
  // A Verdict is never in the accepted set, yet nothing rejected it: it gets its own answer.
  if (k == RecordKind::Verdict) return std::unexpected(is_a_verdict(id));
  if (!ctx.accepted(*position)) return std::unexpected(rejected(id));
  if (kind) {
    // A Candidate fits any asked kind. A Selection fits only when CandidateOrSelection is asked,
    // so a Selection checked against any other kind gets wrong_kind.
    const bool fits = k == RecordKind::Candidate || (*kind == ExpectedKind::CandidateOrSelection && k == RecordKind::Selection);
    if (!fits) return std::unexpected(wrong_kind(id, *kind));
  }
  return *position;
}

}  // namespace quillmar::queries

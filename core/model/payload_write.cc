// Canonical writing of payloads: each structure is one table of members in canonical key order,
// each member in its manner (a nullable member is always written, null when it holds no value; an
// omittable one only when it holds a value).
//
// The writers of the nested structures are declared `static` in this namespace rather than in an
// unnamed one: the member and list templates of write_value.h find them by argument-dependent
// lookup, which does not look into unnamed namespaces.
#include "core/model/payload.h"

#include "core/json/write_value.h"

namespace quillmar::model {

using json::CanonicalWriter;
using json::member;
using json::omittable;
using json::write_object;
using json::write_value;

// Keys are listed in alphabetical order, and each value is written by the write_value overload for
// its own type.
static void write_value(CanonicalWriter& w, const Attachment& a) {
  write_object(w, member("content", a.content), member("path", a.path));
}

static void write_value(CanonicalWriter& w, const ArtifactRef& a) {
  // Payload bytes end up in Record::data, which the record id hashes, so reordering or renaming
  // any key here changes the ids of the records that carry it.
  write_object(w, member("digest", a.digest), member("name", a.name), member("scheme", a.scheme));
}

static void write_value(CanonicalWriter& w, const ScoredValue& s) {
  write_object(w, member("scale", s.scale), member("value", s.value));
}

// A word as its name; a score as {"scored": {...}}.
static void write_value(CanonicalWriter& w, const EvaluationOutcome& o) {
  // A word is written bare by its own overload, with no wrapping object.
  if (const auto* word = std::get_if<OutcomeWord>(&o)) return write_value(w, *word);
  // Otherwise the outcome is read as a ScoredValue and wrapped as the single member "scored",
  // giving {"scored":{"scale":...,"value":...}}.
  write_object(w, member("scored", std::get<ScoredValue>(o)));
}

static void write_value(CanonicalWriter& w, const PlanTask& t) {
  // All eleven members use `member`, none `omittable`, so each key appears in every written task,
  // whatever its value.
  write_object(w, member("depends_on", t.depends_on), member("description", t.description),
               member("done_when", t.done_when), member("id", t.id), member("inputs_from", t.inputs_from),
               member("kind", t.kind), member("on_failure", t.on_failure), member("produces", t.produces),
               member("result_record_id", t.result_record_id), member("status", t.status),
               member("tool_hint", t.tool_hint));
}

static void write_value(CanonicalWriter& w, const GitSource& g) {
  write_object(w, member("algo", g.algo), member("commit", g.commit), member("tree", g.tree));
}

static void write_value(CanonicalWriter& w, const SourceBinding& s) {
  // The nested GitSource under "git" is written by the overload above.
  write_object(w, member("binding", s.binding), member("git", s.git), member("manifest_hash", s.manifest_hash));
}

static void write_value(CanonicalWriter& w, const DeciderBinding& d) {
  write_object(w, member("id", d.id), member("input_hash", d.input_hash), member("procedure_hash", d.procedure_hash),
               member("version", d.version));
}

namespace {

// The outcome of a selection: "none", or {"selected": {"candidates": [...]}}.
struct SelectionOutcome {
  // A reference, not a copy: it lives only for the write_object call in the SelectionData writer
  // and must not outlive that record's data.
  const std::optional<std::vector<Digest32>>& selected;
};
struct SelectedCandidates {
  const std::vector<Digest32>& candidates;
};

// Writes {"candidates":[...]}, with the list written by the list template of write_value.h.
void write_value(CanonicalWriter& w, const SelectedCandidates& s) {
  write_object(w, member("candidates", s.candidates));
}

// These two overloads are found by argument-dependent lookup because their argument types are
// declared in this same unnamed namespace, which is those types' associated namespace.
void write_value(CanonicalWriter& w, const SelectionOutcome& o) {
  // An empty optional writes the bare string "none". An engaged one writes an object even when its
  // vector is empty: {"selected":{"candidates":[]}}.
  if (!o.selected) return w.string("none");
  write_object(w, member("selected", SelectedCandidates{*o.selected}));
}

}  // namespace

static void write_value(CanonicalWriter& w, const RequestData& d) {
  write_object(w, member("attachments", d.attachments), member("objective", d.objective),
               member("parent_request_id", d.parent_request_id), member("scope", d.scope));
}

static void write_value(CanonicalWriter& w, const RequirementData& d) {
  write_object(w, member("description", d.description), member("expected_evidence", d.expected_evidence),
               member("key", d.key), member("provenance", d.provenance), member("required", d.required));
}

static void write_value(CanonicalWriter& w, const CandidateData& d) {
  // "artifacts" is omittable, so it is left out when it holds no value, while the other four keys
  // are always written.
  write_object(w, omittable("artifacts", d.artifacts), member("basis", d.basis), member("note", d.note),
               member("parent", d.parent), member("source", d.source));
}

static void write_value(CanonicalWriter& w, const EvaluationData& d) {
  write_object(w, member("candidate", d.candidate), member("criterion", d.criterion), member("outcome", d.outcome),
               member("procedure", d.procedure));
}

static void write_value(CanonicalWriter& w, const EvaluationDataV2& d) {
  // A separate shape from EvaluationData with four further keys (basis, evaluator, evidence,
  // requirements), so the two produce different bytes for the same shared fields.
  write_object(w, member("basis", d.basis), member("candidate", d.candidate), member("criterion", d.criterion),
               member("evaluator", d.evaluator), member("evidence", d.evidence), member("outcome", d.outcome),
               member("procedure", d.procedure), member("requirements", d.requirements));
}

static void write_value(CanonicalWriter& w, const SelectionData& d) {
  // The stored `selected` field is written under the key "outcome", so it sits between "objective"
  // and "rationale" in key order.
  write_object(w, member("considered", d.considered), member("objective", d.objective),
               member("outcome", SelectionOutcome{d.selected}), member("rationale", d.rationale));
}

static void write_value(CanonicalWriter& w, const RetractionData& d) {
  write_object(w, member("reason", d.reason), member("target_id", d.target_id));
}

static void write_value(CanonicalWriter& w, const VerdictData& d) {
  write_object(w, member("reason", d.reason), member("result", d.result));
}

static void write_value(CanonicalWriter& w, const ActionData& d) {
  write_object(w, member("action_class", d.action_class), member("exec_mode", d.exec_mode), member("params", d.params),
               member("request_id", d.request_id), member("scope", d.scope));
}

static void write_value(CanonicalWriter& w, const ResponseData& d) {
  write_object(w, member("closes_request", d.closes_request), member("content", d.content),
               member("request_id", d.request_id), member("turn_index", d.turn_index));
}

static void write_value(CanonicalWriter& w, const ResultData& d) {
  // As in CandidateData, "artifacts" is omittable and is absent from the bytes when it holds no
  // value.
  write_object(w, member("action_id", d.action_id), omittable("artifacts", d.artifacts), member("output", d.output),
               member("status", d.status));
}

static void write_value(CanonicalWriter& w, const SummaryData& d) {
  write_object(w, member("claim_payload", d.claim_payload), member("scope", d.scope), member("subject", d.subject),
               member("summary_type", d.summary_type));
}

static void write_value(CanonicalWriter& w, const ApprovalData& d) {
  // Shares four keys with CapabilityData below, but names a target_action where that one has a
  // mode.
  write_object(w, member("action_class", d.action_class), member("actor_id", d.actor_id), member("expiry", d.expiry),
               member("scope", d.scope), member("target_action", d.target_action));
}

static void write_value(CanonicalWriter& w, const CapabilityData& d) {
  write_object(w, member("action_class", d.action_class), member("actor_id", d.actor_id), member("expiry", d.expiry),
               member("mode", d.mode), member("scope", d.scope));
}

static void write_value(CanonicalWriter& w, const UsageData& d) {
  write_object(w, member("actor", d.actor), member("consuming_record", d.consuming_record),
               member("outcome", d.outcome), member("role", d.role), member("used_record", d.used_record));
}

static void write_value(CanonicalWriter& w, const RefusalData& d) {
  write_object(w, member("reason_code", d.reason_code), member("target_id", d.target_id),
               member("target_kind", d.target_kind));
}

static void write_value(CanonicalWriter& w, const PlanData& d) {
  write_object(w, member("request_id", d.request_id), member("status", d.status), member("tasks", d.tasks));
}

void write_payload(CanonicalWriter& w, const Payload& p) {
  // std::visit calls the write_value overload for whichever data type the payload holds, so every
  // alternative needs an overload that lookup can find here.
  std::visit([&](const auto& d) { write_value(w, d); }, p);
}

Result<std::string> payload_bytes(const Payload& p) {
  std::string out;
  CanonicalWriter w(out);
  write_payload(w, p);
  // The writer's calls return nothing; failures are collected in status(), which is checked once
  // after the whole payload. On failure the partial output is dropped and only the error is
  // returned.
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace quillmar::model

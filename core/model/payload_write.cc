// Canonical writing of payloads. Members are written in canonical key order, each in its manner:
// a nullable member is always written (null when absent), an omittable one only when present.
#include <type_traits>

#include "core/model/payload.h"

namespace quillmar::model {
namespace {

void wr(CanonicalWriter& w, const std::string& s) { w.string(s); }
void wr(CanonicalWriter& w, const Digest32& d) { w.digest(d); }
void wr(CanonicalWriter& w, const std::vector<uint8_t>& b) { w.bytes(b); }
void wr(CanonicalWriter& w, bool b) { w.boolean(b); }
void wr(CanonicalWriter& w, uint64_t n) { w.uint(n); }
void wr(CanonicalWriter& w, uint32_t n) { w.uint(n); }
void wr(CanonicalWriter& w, const JsonValue& v) { w.value(v); }

template <class E>
  requires std::is_enum_v<E>
void wr(CanonicalWriter& w, E e) {
  w.string(name(e));
}

void wr(CanonicalWriter& w, const Attachment& a);
void wr(CanonicalWriter& w, const ArtifactRef& a);
void wr(CanonicalWriter& w, const PlanTask& t);
void wr(CanonicalWriter& w, const EvaluationOutcome& o);

template <class T>
void wr(CanonicalWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) wr(w, item);
  w.end_array();
}

template <class T>
void wr(CanonicalWriter& w, const std::optional<T>& v) {
  if (v) {
    wr(w, *v);
  } else {
    w.null();
  }
}

// Writes an object from (key, value) pairs given in canonical key order.
template <class... Members>
void object(CanonicalWriter& w, const Members&... members) {
  w.begin_object();
  ((w.key(members.first), wr(w, members.second)), ...);
  w.end_object();
}

template <class T>
std::pair<std::string_view, const T&> m(std::string_view key, const T& value) {
  return {key, value};
}

void wr(CanonicalWriter& w, const Attachment& a) { object(w, m("content", a.content), m("path", a.path)); }
void wr(CanonicalWriter& w, const ArtifactRef& a) {
  object(w, m("digest", a.digest), m("name", a.name), m("scheme", a.scheme));
}

void wr(CanonicalWriter& w, const EvaluationOutcome& o) {
  if (const auto* word = std::get_if<OutcomeWord>(&o)) return wr(w, *word);
  const auto& s = std::get<ScoredValue>(o);
  w.begin_object();
  w.key("scored");
  w.begin_object();
  w.key("scale");
  w.uint(s.scale);
  w.key("value");
  w.integer(s.value);
  w.end_object();
  w.end_object();
}

void wr(CanonicalWriter& w, const PlanTask& t) {
  object(w, m("depends_on", t.depends_on), m("description", t.description), m("done_when", t.done_when),
         m("id", t.id), m("inputs_from", t.inputs_from), m("kind", t.kind), m("on_failure", t.on_failure),
         m("produces", t.produces), m("result_record_id", t.result_record_id), m("status", t.status),
         m("tool_hint", t.tool_hint));
}

void write(CanonicalWriter& w, const RequestData& d) {
  object(w, m("attachments", d.attachments), m("objective", d.objective),
         m("parent_request_id", d.parent_request_id), m("scope", d.scope));
}
void write(CanonicalWriter& w, const RequirementData& d) {
  object(w, m("description", d.description), m("expected_evidence", d.expected_evidence), m("key", d.key),
         m("provenance", d.provenance), m("required", d.required));
}
void write(CanonicalWriter& w, const CandidateData& d) {
  w.begin_object();
  if (d.artifacts) {
    w.key("artifacts");
    wr(w, *d.artifacts);
  }
  w.key("basis");
  wr(w, d.basis);
  w.key("note");
  wr(w, d.note);
  w.key("parent");
  wr(w, d.parent);
  w.key("source");
  const SourceBinding& s = d.source;
  w.begin_object();
  w.key("binding");
  wr(w, s.binding);
  w.key("git");
  object(w, m("algo", s.git.algo), m("commit", s.git.commit), m("tree", s.git.tree));
  w.key("manifest_hash");
  wr(w, s.manifest_hash);
  w.end_object();
  w.end_object();
}
void write(CanonicalWriter& w, const EvaluationData& d) {
  object(w, m("candidate", d.candidate), m("criterion", d.criterion), m("outcome", d.outcome),
         m("procedure", d.procedure));
}
void write(CanonicalWriter& w, const EvaluationDataV2& d) {
  w.begin_object();
  w.key("basis");
  wr(w, d.basis);
  w.key("candidate");
  wr(w, d.candidate);
  w.key("criterion");
  wr(w, d.criterion);
  w.key("evaluator");
  object(w, m("id", d.evaluator.id), m("input_hash", d.evaluator.input_hash),
         m("procedure_hash", d.evaluator.procedure_hash), m("version", d.evaluator.version));
  w.key("evidence");
  wr(w, d.evidence);
  w.key("outcome");
  wr(w, d.outcome);
  w.key("procedure");
  wr(w, d.procedure);
  w.key("requirements");
  wr(w, d.requirements);
  w.end_object();
}
void write(CanonicalWriter& w, const SelectionData& d) {
  w.begin_object();
  w.key("considered");
  wr(w, d.considered);
  w.key("objective");
  wr(w, d.objective);
  w.key("outcome");
  if (d.selected) {
    w.begin_object();
    w.key("selected");
    object(w, m("candidates", *d.selected));
    w.end_object();
  } else {
    w.string("none");
  }
  w.key("rationale");
  wr(w, d.rationale);
  w.end_object();
}
void write(CanonicalWriter& w, const RetractionData& d) {
  object(w, m("reason", d.reason), m("target_id", d.target_id));
}
void write(CanonicalWriter& w, const VerdictData& d) { object(w, m("reason", d.reason), m("result", d.result)); }
void write(CanonicalWriter& w, const ActionData& d) {
  object(w, m("action_class", d.action_class), m("exec_mode", d.exec_mode), m("params", d.params),
         m("request_id", d.request_id), m("scope", d.scope));
}
void write(CanonicalWriter& w, const ResponseData& d) {
  object(w, m("closes_request", d.closes_request), m("content", d.content), m("request_id", d.request_id),
         m("turn_index", d.turn_index));
}
void write(CanonicalWriter& w, const ResultData& d) {
  w.begin_object();
  w.key("action_id");
  wr(w, d.action_id);
  if (d.artifacts) {
    w.key("artifacts");
    wr(w, *d.artifacts);
  }
  w.key("output");
  wr(w, d.output);
  w.key("status");
  wr(w, d.status);
  w.end_object();
}
void write(CanonicalWriter& w, const SummaryData& d) {
  object(w, m("claim_payload", d.claim_payload), m("scope", d.scope), m("subject", d.subject),
         m("summary_type", d.summary_type));
}
void write(CanonicalWriter& w, const ApprovalData& d) {
  object(w, m("action_class", d.action_class), m("actor_id", d.actor_id), m("expiry", d.expiry),
         m("scope", d.scope), m("target_action", d.target_action));
}
void write(CanonicalWriter& w, const CapabilityData& d) {
  object(w, m("action_class", d.action_class), m("actor_id", d.actor_id), m("expiry", d.expiry),
         m("mode", d.mode), m("scope", d.scope));
}
void write(CanonicalWriter& w, const UsageData& d) {
  object(w, m("actor", d.actor), m("consuming_record", d.consuming_record), m("outcome", d.outcome),
         m("role", d.role), m("used_record", d.used_record));
}
void write(CanonicalWriter& w, const RefusalData& d) {
  object(w, m("reason_code", d.reason_code), m("target_id", d.target_id), m("target_kind", d.target_kind));
}
void write(CanonicalWriter& w, const PlanData& d) {
  object(w, m("request_id", d.request_id), m("status", d.status), m("tasks", d.tasks));
}

}  // namespace

void write_payload(CanonicalWriter& w, const Payload& p) {
  std::visit([&](const auto& d) { write(w, d); }, p);
}

CanonResult<std::string> payload_bytes(const Payload& p) {
  std::string out;
  CanonicalWriter w(out);
  write_payload(w, p);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return out;
}

CanonResult<Digest32> action_digest(std::string_view author_id, const ActionData& action) {
  std::string out;
  CanonicalWriter w(out);
  w.begin_array();
  w.string(author_id);
  write(w, action);
  w.end_array();
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return sha256(out);
}

CanonResult<Digest32> selection_approval_digest(std::string_view author_id, const std::optional<Digest32>& replaces,
                                                const SelectionData& selection) {
  std::string out;
  CanonicalWriter w(out);
  w.begin_array();
  w.string("quillmar.selection-approval.v0.3");
  w.string(author_id);
  wr(w, replaces);
  write(w, selection);
  w.end_array();
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return sha256(out);
}

}  // namespace quillmar::model

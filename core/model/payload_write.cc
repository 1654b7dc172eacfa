// Canonical writing of payloads. Members are written in canonical key order, each in its manner:
// a nullable member is always written (null when absent), an omittable one only when present.
#include <type_traits>

#include "core/model/payload.h"

namespace quillmar::model {
namespace {

void wr(json::CanonicalWriter& w, const std::string& s) { w.string(s); }
void wr(json::CanonicalWriter& w, const Digest32& d) { w.digest(d); }
void wr(json::CanonicalWriter& w, const std::vector<uint8_t>& b) { w.bytes(b); }
void wr(json::CanonicalWriter& w, bool b) { w.boolean(b); }
void wr(json::CanonicalWriter& w, uint64_t n) { w.uint(n); }
void wr(json::CanonicalWriter& w, uint32_t n) { w.uint(n); }
void wr(json::CanonicalWriter& w, const json::JsonValue& v) { w.value(v); }

template <class E>
  requires std::is_enum_v<E>
void wr(json::CanonicalWriter& w, E e) {
  w.string(name(e));
}

void wr(json::CanonicalWriter& w, const Attachment& a);
void wr(json::CanonicalWriter& w, const ArtifactRef& a);
void wr(json::CanonicalWriter& w, const PlanTask& t);
void wr(json::CanonicalWriter& w, const EvaluationOutcome& o);
void wr(json::CanonicalWriter& w, const GitSource& g);
void wr(json::CanonicalWriter& w, const SourceBinding& s);
void wr(json::CanonicalWriter& w, const DeciderBinding& d);

template <class T>
void wr(json::CanonicalWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) wr(w, item);
  w.end_array();
}

template <class T>
void wr(json::CanonicalWriter& w, const std::optional<T>& v) {
  if (v) {
    wr(w, *v);
  } else {
    w.null();
  }
}

// A member and its value; `omittable` members are left out when they hold no value.
template <class T>
struct Member {
  std::string_view key;
  const T& value;
};
template <class T>
struct Omittable {
  std::string_view key;
  const std::optional<T>& value;
};

template <class T>
void member(json::CanonicalWriter& w, const Member<T>& m) {
  w.key(m.key);
  wr(w, m.value);
}

template <class T>
void member(json::CanonicalWriter& w, const Omittable<T>& m) {
  if (!m.value) return;
  w.key(m.key);
  wr(w, *m.value);
}

// Writes an object from its members, given in canonical key order.
template <class... Members>
void object(json::CanonicalWriter& w, const Members&... members) {
  w.begin_object();
  (member(w, members), ...);
  w.end_object();
}

template <class T>
Member<T> m(std::string_view key, const T& value) {
  return {key, value};
}

template <class T>
Omittable<T> omittable(std::string_view key, const std::optional<T>& value) {
  return {key, value};
}

void wr(json::CanonicalWriter& w, const Attachment& a) { object(w, m("content", a.content), m("path", a.path)); }
void wr(json::CanonicalWriter& w, const ArtifactRef& a) {
  object(w, m("digest", a.digest), m("name", a.name), m("scheme", a.scheme));
}

void wr(json::CanonicalWriter& w, const EvaluationOutcome& o) {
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

void wr(json::CanonicalWriter& w, const PlanTask& t) {
  object(w, m("depends_on", t.depends_on), m("description", t.description), m("done_when", t.done_when),
         m("id", t.id), m("inputs_from", t.inputs_from), m("kind", t.kind), m("on_failure", t.on_failure),
         m("produces", t.produces), m("result_record_id", t.result_record_id), m("status", t.status),
         m("tool_hint", t.tool_hint));
}

void write(json::CanonicalWriter& w, const RequestData& d) {
  object(w, m("attachments", d.attachments), m("objective", d.objective),
         m("parent_request_id", d.parent_request_id), m("scope", d.scope));
}
void write(json::CanonicalWriter& w, const RequirementData& d) {
  object(w, m("description", d.description), m("expected_evidence", d.expected_evidence), m("key", d.key),
         m("provenance", d.provenance), m("required", d.required));
}
void wr(json::CanonicalWriter& w, const GitSource& g) {
  object(w, m("algo", g.algo), m("commit", g.commit), m("tree", g.tree));
}
void wr(json::CanonicalWriter& w, const SourceBinding& s) {
  object(w, m("binding", s.binding), m("git", s.git), m("manifest_hash", s.manifest_hash));
}
void write(json::CanonicalWriter& w, const CandidateData& d) {
  object(w, omittable("artifacts", d.artifacts), m("basis", d.basis), m("note", d.note), m("parent", d.parent),
         m("source", d.source));
}
void write(json::CanonicalWriter& w, const EvaluationData& d) {
  object(w, m("candidate", d.candidate), m("criterion", d.criterion), m("outcome", d.outcome),
         m("procedure", d.procedure));
}
void wr(json::CanonicalWriter& w, const DeciderBinding& d) {
  object(w, m("id", d.id), m("input_hash", d.input_hash), m("procedure_hash", d.procedure_hash),
         m("version", d.version));
}
void write(json::CanonicalWriter& w, const EvaluationDataV2& d) {
  object(w, m("basis", d.basis), m("candidate", d.candidate), m("criterion", d.criterion),
         m("evaluator", d.evaluator), m("evidence", d.evidence), m("outcome", d.outcome),
         m("procedure", d.procedure), m("requirements", d.requirements));
}
void write(json::CanonicalWriter& w, const SelectionData& d) {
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
void write(json::CanonicalWriter& w, const RetractionData& d) {
  object(w, m("reason", d.reason), m("target_id", d.target_id));
}
void write(json::CanonicalWriter& w, const VerdictData& d) { object(w, m("reason", d.reason), m("result", d.result)); }
void write(json::CanonicalWriter& w, const ActionData& d) {
  object(w, m("action_class", d.action_class), m("exec_mode", d.exec_mode), m("params", d.params),
         m("request_id", d.request_id), m("scope", d.scope));
}
void write(json::CanonicalWriter& w, const ResponseData& d) {
  object(w, m("closes_request", d.closes_request), m("content", d.content), m("request_id", d.request_id),
         m("turn_index", d.turn_index));
}
void write(json::CanonicalWriter& w, const ResultData& d) {
  object(w, m("action_id", d.action_id), omittable("artifacts", d.artifacts), m("output", d.output),
         m("status", d.status));
}
void write(json::CanonicalWriter& w, const SummaryData& d) {
  object(w, m("claim_payload", d.claim_payload), m("scope", d.scope), m("subject", d.subject),
         m("summary_type", d.summary_type));
}
void write(json::CanonicalWriter& w, const ApprovalData& d) {
  object(w, m("action_class", d.action_class), m("actor_id", d.actor_id), m("expiry", d.expiry),
         m("scope", d.scope), m("target_action", d.target_action));
}
void write(json::CanonicalWriter& w, const CapabilityData& d) {
  object(w, m("action_class", d.action_class), m("actor_id", d.actor_id), m("expiry", d.expiry),
         m("mode", d.mode), m("scope", d.scope));
}
void write(json::CanonicalWriter& w, const UsageData& d) {
  object(w, m("actor", d.actor), m("consuming_record", d.consuming_record), m("outcome", d.outcome),
         m("role", d.role), m("used_record", d.used_record));
}
void write(json::CanonicalWriter& w, const RefusalData& d) {
  object(w, m("reason_code", d.reason_code), m("target_id", d.target_id), m("target_kind", d.target_kind));
}
void write(json::CanonicalWriter& w, const PlanData& d) {
  object(w, m("request_id", d.request_id), m("status", d.status), m("tasks", d.tasks));
}

}  // namespace

void write_payload(json::CanonicalWriter& w, const Payload& p) {
  std::visit([&](const auto& d) { write(w, d); }, p);
}

Result<std::string> payload_bytes(const Payload& p) {
  std::string out;
  json::CanonicalWriter w(out);
  write_payload(w, p);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace quillmar::model

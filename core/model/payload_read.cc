// Strict reading of payloads from `data` bytes, straight into the typed values.
#include <type_traits>

#include "core/model/payload.h"
#include "core/json/read_value.h"
#include "core/json/safe_integer.h"

namespace quillmar::model {
namespace {

using json::Manner;
using json::MemberSpec;
using json::ObjectShape;
using json::Value;

// Short aliases so each shape table below reads as key and manner pairs.
constexpr Manner R = Manner::Required;
constexpr Manner N = Manner::NullWhenAbsent;  // a nullable payload member that is missing reads as null
// Members of this manner are read through the Omittable wrapper below; the struct starts
// default-constructed in read_payload_as, so such a member that never arrives keeps an empty
// optional.
constexpr Manner O = Manner::Omittable;

// Turns one of the payload's own messages into a read error, so payload checks fail the same way
// the JSON reader does.
[[nodiscard]] std::unexpected<Error> error(std::string_view message) { return json::read_error(std::string(message)); }

// An omittable member: present means a value, and null is not one.
template <class T>
struct Omittable {
  // A reference, so the wrapper can be passed by value into read_fields and still fill the
  // struct's member.
  std::optional<T>& value;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, used for fuzzing).
template <class T>
Omittable(std::optional<T>&) -> Omittable<T>;

// Strings, flags, integers, digests, bytes, free-form values and enumeration names.
using json::read_value;

// Readers of the nested structures, declared ahead of the templates that call them.
[[nodiscard]] Status read_value(Value& v, Attachment& out);
Status read_value(Value& v, ArtifactRef& out);
[[nodiscard]] Status read_value(Value& v, PlanTask& out);
Status read_value(Value& v, ScoredValue& out);
[[nodiscard]] Status read_value(Value& v, GitSource& out);
Status read_value(Value& v, SourceBinding& out);
[[nodiscard]] Status read_value(Value& v, DeciderBinding& out);

// Clearing first keeps a reused vector from holding earlier elements; each element is read into a
// freshly emplaced slot, so a failing element leaves a partial list that read_payload_as drops
// with the error.
template <class T>
[[nodiscard]] Status read_value(Value& v, std::vector<T>& out) {
  out.clear();
  return v.for_each_element([&](Value& e) { return read_value(e, out.emplace_back()); });
}

// Nullable members: a JSON null resets the optional, and anything else is read as T into a newly
// emplaced value.
template <class T>
[[nodiscard]] Status read_value(Value& v, std::optional<T>& out) {
  auto null = v.take_null();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  return read_value(v, out.emplace());
}

// Unlike the optional overload, null is not taken as absent: the value is emplaced first and T's
// reader is handed the null.
template <class T>
[[nodiscard]] Status read_value(Value& v, Omittable<T> out) {
  return read_value(v, out.value.emplace());
}

// Reads a typed object whose members, in shape order, are `fields`.
template <class... Fields>
[[nodiscard]] Status read_fields(Value& v, const ObjectShape& shape, Fields&&... fields) {
  // The shape reader calls back with a member's index in shape order, and the fold below sends
  // that index to the field in the same position.
  return v.read_object(shape, [&](size_t i, Value& m) -> Status {
    Status st;
    size_t k = 0;
    (void)((k++ == i ? (st = read_value(m, fields), true) : false) || ...);
    return st;
  });
}

// Declares a member array and an ObjectShape over it; string-literal concatenation prefixes
// "struct " to the type name.
#define QM_SHAPE(var, type_name, ...)              \
  constexpr MemberSpec var##_members[] = {__VA_ARGS__}; \
  constexpr ObjectShape var{"struct " type_name, var##_members}

// Each shape lists its members in the order its read_value passes fields to read_fields; a
// mismatch reads values into the wrong fields.
QM_SHAPE(kAttachment, "Attachment", {"path", R}, {"content", R});
QM_SHAPE(kArtifact, "ArtifactRef", {"scheme", R}, {"digest", R}, {"name", N});
QM_SHAPE(kScored, "ScoredValueRaw", {"value", R}, {"scale", R});
QM_SHAPE(kRequest, "RequestData", {"objective", R}, {"scope", R}, {"attachments", R}, {"parent_request_id", N});
QM_SHAPE(kRequirement, "RequirementData", {"key", R}, {"description", R}, {"required", R},
         {"expected_evidence", N}, {"provenance", R});
QM_SHAPE(kGit, "GitSource", {"algo", R}, {"tree", R}, {"commit", N});
QM_SHAPE(kBinding, "SourceBinding", {"git", R}, {"manifest_hash", N}, {"binding", R});
QM_SHAPE(kCandidate, "CandidateData", {"source", R}, {"basis", R}, {"parent", N}, {"note", N}, {"artifacts", O});
QM_SHAPE(kEvaluation, "EvaluationDataRaw", {"candidate", R}, {"criterion", R}, {"procedure", N}, {"outcome", R});
QM_SHAPE(kDecider, "DeciderBinding", {"id", R}, {"version", N}, {"procedure_hash", N}, {"input_hash", N});
QM_SHAPE(kEvaluationV2, "EvaluationDataV2Raw", {"candidate", R}, {"criterion", R}, {"procedure", N},
         {"outcome", R}, {"evaluator", R}, {"basis", R}, {"evidence", R}, {"requirements", R});
// The data of the "selected" variant of a selection outcome: an object whose only member is the
// candidates list.
QM_SHAPE(kSelected, "SelectedCandidates", {"candidates", R});
// Here outcome is the tagged selection outcome, read into SelectionData::selected.
QM_SHAPE(kSelection, "SelectionDataRaw", {"objective", R}, {"considered", R}, {"outcome", R}, {"rationale", N});
QM_SHAPE(kRetraction, "RetractionData", {"target_id", R}, {"reason", R});
QM_SHAPE(kVerdict, "VerdictData", {"result", R}, {"reason", N});
QM_SHAPE(kAction, "ActionData", {"request_id", R}, {"action_class", R}, {"scope", R}, {"exec_mode", R},
         {"params", R});
QM_SHAPE(kResponse, "ResponseData", {"request_id", R}, {"content", R}, {"turn_index", R}, {"closes_request", R});
QM_SHAPE(kResult, "ResultData", {"action_id", R}, {"status", R}, {"output", R}, {"artifacts", O});
QM_SHAPE(kSummary, "SummaryData", {"summary_type", R}, {"subject", R}, {"scope", R}, {"claim_payload", R});
QM_SHAPE(kApproval, "ApprovalData", {"target_action", N}, {"action_class", N}, {"scope", R}, {"actor_id", N},
         {"expiry", N});
QM_SHAPE(kCapability, "CapabilityData", {"actor_id", R}, {"action_class", R}, {"scope", R}, {"mode", R},
         {"expiry", N});
QM_SHAPE(kUsage, "UsageData", {"actor", R}, {"used_record", R}, {"consuming_record", R}, {"role", R},
         {"outcome", R});
QM_SHAPE(kRefusal, "RefusalData", {"target_id", R}, {"target_kind", R}, {"reason_code", N});
QM_SHAPE(kPlan, "PlanData", {"request_id", R}, {"tasks", R}, {"status", R});
QM_SHAPE(kTask, "PlanTask", {"id", R}, {"description", R}, {"kind", R}, {"tool_hint", N}, {"inputs_from", R},
         {"produces", N}, {"done_when", R}, {"status", R}, {"result_record_id", N}, {"depends_on", R},
         {"on_failure", R});

#undef QM_SHAPE

[[nodiscard]] Status read_value(Value& v, Attachment& a) { return read_fields(v, kAttachment, a.path, a.content); }
Status read_value(Value& v, ArtifactRef& a) { return read_fields(v, kArtifact, a.scheme, a.digest, a.name); }

// The range checks run after the read, so a well-formed but out-of-range score fails with the
// payload's own messages. Both bounds are inclusive: value ±(2^53 - 1) and scale 12 pass, scale 13
// fails.
[[nodiscard]] Status read_value(Value& v, ScoredValue& s) {
  if (auto st = read_fields(v, kScored, s.value, s.scale); !st) return st;
  constexpr auto kMaxSafe = static_cast<int64_t>(json::kMaxSafeInteger);
  if (s.value < -kMaxSafe || s.value > kMaxSafe) return error(kScoreRangeMessage);
  if (s.scale > 12) return error(kScoreScaleMessage);
  return {};
}

// An externally tagged enumeration: a unit variant as its name (or as {"name": null}), the one
// variant that carries data as {"name": data}. Returns the variant's index.
[[nodiscard]] Result<size_t> read_tagged(Value& v, std::span<const std::string_view> names, size_t data_variant,
                                     std::string_view expecting, json::ValueFn read_data) {
  auto t = v.type();
  if (!t) return std::unexpected(t.error());
  // String form: only unit variants may be spelled bare; the variant that carries data, named as a
  // string, is rejected.
  if (*t == json::JsonType::String) {
    auto i = v.get_variant(names);
    if (!i) return std::unexpected(i.error());
    if (*i == data_variant) return error("invalid type: unit variant, expected newtype variant");
    return *i;
  }
  // A number, array, bool or null fails with the caller's expecting text.
  if (*t != json::JsonType::Object) return std::unexpected(v.invalid_type(expecting));
  size_t count = 0;
  size_t index = 0;
  auto st = v.for_each_member([&](std::string_view key, Value& m) -> Status {
    // A second member fails before its key is looked up, so {"passed":null,"x":1} fails as a map
    // of several keys, not on the unknown key.
    if (++count > 1) return error("invalid type: map, expected map with a single key");
    size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size()) return json::read_error(json::unknown_variant_message(key, names));
    index = i;
    if (i == data_variant) return read_data(m);
    // A unit variant in object form must carry exactly null: {"passed":null} reads as passed,
    // {"passed":1} fails.
    auto null = m.take_null();
    if (!null) return std::unexpected(null.error());
    if (!*null) return std::unexpected(m.invalid_type("unit variant"));
    return {};
  });
  if (!st) return std::unexpected(st.error());
  // An empty object names no variant and fails with the same message as one with several keys.
  if (count == 0) return error("invalid type: map, expected map with a single key");
  return index;
}

// Outcome variant names: the words, then "scored".
constexpr std::string_view kOutcomeV1Names[] = {"passed", "failed", "scored"};
constexpr std::string_view kOutcomeV2Names[] = {"passed", "failed", "blocked", "insufficient",
                                                "stale",  "not_run", "scored"};

[[nodiscard]] Status read_outcome(Value& v, EvaluationOutcome& out, std::span<const std::string_view> names) {
  ScoredValue scored;
  // The scored variant is always the last name, so its index is 2 for the v1 list and 6 for the v2
  // list.
  const size_t scored_index = names.size() - 1;
  // The score is read into a local and stored in out only when the tag turns out to be scored.
  auto i = read_tagged(v, names, scored_index, "enum EvaluationOutcome", [&](Value& m) { return read_value(m, scored); });
  if (!i) return std::unexpected(i.error());
  // The word variants stand in the same order as OutcomeWord.
  out = *i == scored_index ? EvaluationOutcome(scored) : EvaluationOutcome(static_cast<OutcomeWord>(*i));
  return {};
}

// Two wrapper types let overload resolution pick the v1 or v2 name list while both refer to the
// same outcome field.
struct OutcomeV1 {
  EvaluationOutcome& out;
};
struct OutcomeV2 {
  EvaluationOutcome& out;
};
[[nodiscard]] Status read_value(Value& v, OutcomeV1 o) { return read_outcome(v, o.out, kOutcomeV1Names); }
Status read_value(Value& v, OutcomeV2 o) { return read_outcome(v, o.out, kOutcomeV2Names); }

struct SelectionOutcome {
  std::optional<std::vector<Digest32>>& selected;
};
// "none" (bare or as {"none":null}) resets the optional; {"selected":{"candidates":[]}} yields an
// engaged but empty list, which stays distinct from "none".
[[nodiscard]] Status read_value(Value& v, SelectionOutcome o) {
  static constexpr std::string_view kNames[] = {"none", "selected"};
  std::vector<Digest32> candidates;
  auto i = read_tagged(v, kNames, 1, "enum SelectionOutcome",
                       [&](Value& m) { return read_fields(m, kSelected, candidates); });
  if (!i) return std::unexpected(i.error());
  if (*i == 1) {
    // Assigned only on success, after read_tagged returned, so a failing read never leaves
    // half-read candidates in the struct.
    o.selected = std::move(candidates);
  } else {
    o.selected.reset();
  }
  return {};
}

[[nodiscard]] Status read_value(Value& v, GitSource& g) { return read_fields(v, kGit, g.algo, g.tree, g.commit); }
Status read_value(Value& v, SourceBinding& s) { return read_fields(v, kBinding, s.git, s.manifest_hash, s.binding); }
[[nodiscard]] Status read_value(Value& v, DeciderBinding& d) {
  return read_fields(v, kDecider, d.id, d.version, d.procedure_hash, d.input_hash);
}

[[nodiscard]] Status read_value(Value& v, PlanTask& t) {
  return read_fields(v, kTask, t.id, t.description, t.kind, t.tool_hint, t.inputs_from, t.produces, t.done_when,
                     t.status, t.result_record_id, t.depends_on, t.on_failure);
}

[[nodiscard]] Status read_value(Value& v, RequestData& d) {
  return read_fields(v, kRequest, d.objective, d.scope, d.attachments, d.parent_request_id);
}
[[nodiscard]] Status read_value(Value& v, RequirementData& d) {
  return read_fields(v, kRequirement, d.key, d.description, d.required, d.expected_evidence, d.provenance);
}
[[nodiscard]] Status read_value(Value& v, CandidateData& d) {
  // artifacts goes through the Omittable wrapper, so a null there is not read as absent, unlike
  // the nullable parent and note.
  return read_fields(v, kCandidate, d.source, d.basis, d.parent, d.note, Omittable{d.artifacts});
}
[[nodiscard]] Status read_value(Value& v, EvaluationData& d) {
  if (auto st = read_fields(v, kEvaluation, d.candidate, d.criterion, d.procedure, OutcomeV1{d.outcome}); !st) {
    return st;
  }
  // Checked only after the whole object reads, so a malformed member is reported before an empty
  // criterion.
  if (d.criterion.empty()) return error(kEmptyCriterionMessage);
  return {};
}
[[nodiscard]] Status read_value(Value& v, EvaluationDataV2& d) {
  if (auto st = read_fields(v, kEvaluationV2, d.candidate, d.criterion, d.procedure, OutcomeV2{d.outcome},
                            d.evaluator, d.basis, d.evidence, d.requirements);
      !st) {
    return st;
  }
  if (d.criterion.empty()) return error(kEmptyCriterionMessage);
  return {};
}
[[nodiscard]] Status read_value(Value& v, SelectionData& d) {
  if (auto st = read_fields(v, kSelection, d.objective, d.considered, SelectionOutcome{d.selected}, d.rationale);
      !st) {
    return st;
  }
  // As with the criterion, an empty objective is reported only once the rest of the object has
  // read.
  if (d.objective.empty()) return error(kEmptyObjectiveMessage);
  return {};
}
[[nodiscard]] Status read_value(Value& v, RetractionData& d) { return read_fields(v, kRetraction, d.target_id, d.reason); }
Status read_value(Value& v, VerdictData& d) { return read_fields(v, kVerdict, d.result, d.reason); }
[[nodiscard]] Status read_value(Value& v, ActionData& d) {
  return read_fields(v, kAction, d.request_id, d.action_class, d.scope, d.exec_mode, d.params);
}
[[nodiscard]] Status read_value(Value& v, ResponseData& d) {
  return read_fields(v, kResponse, d.request_id, d.content, d.turn_index, d.closes_request);
}
[[nodiscard]] Status read_value(Value& v, ResultData& d) {
  // artifacts is omittable here as in CandidateData, while output is required and may be empty.
  return read_fields(v, kResult, d.action_id, d.status, d.output, Omittable{d.artifacts});
}
[[nodiscard]] Status read_value(Value& v, SummaryData& d) {
  return read_fields(v, kSummary, d.summary_type, d.subject, d.scope, d.claim_payload);
}
[[nodiscard]] Status read_value(Value& v, ApprovalData& d) {
  return read_fields(v, kApproval, d.target_action, d.action_class, d.scope, d.actor_id, d.expiry);
}
[[nodiscard]] Status read_value(Value& v, CapabilityData& d) {
  return read_fields(v, kCapability, d.actor_id, d.action_class, d.scope, d.mode, d.expiry);
}
[[nodiscard]] Status read_value(Value& v, UsageData& d) {
  return read_fields(v, kUsage, d.actor, d.used_record, d.consuming_record, d.role, d.outcome);
}
[[nodiscard]] Status read_value(Value& v, RefusalData& d) { return read_fields(v, kRefusal, d.target_id, d.target_kind, d.reason_code); }
Status read_value(Value& v, PlanData& d) { return read_fields(v, kPlan, d.request_id, d.tasks, d.status); }

}  // namespace

// The struct starts default-constructed, so members never read keep their defaults, e.g. an
// omitted artifacts stays nullopt.
template <class T>
Result<T> read_payload_as(std::string_view data) {
  T out;
  auto st = json::read_json(data, [&](Value& v) { return read_value(v, out); });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<Payload> read_payload(PayloadType type, std::string_view data) {
  // PayloadType and the Payload alternatives stand in the same order.
  static_assert(std::variant_size_v<Payload> == static_cast<size_t>(PayloadType::Plan) + 1);
  auto read = [&]<size_t I>(std::integral_constant<size_t, I>) -> Result<Payload> {
    auto p = read_payload_as<std::variant_alternative_t<I, Payload>>(data);
    if (!p) return std::unexpected(p.error());
    return Payload(std::in_place_index<I>, std::move(*p));
  };
  switch (type) {
#define QM_CASE(E) \
  case PayloadType::E: return read(std::integral_constant<size_t, static_cast<size_t>(PayloadType::E)>{});
    // Each case passes its enumerator's ordinal as I; for example Evaluation, ordinal 3, reads
    // EvaluationData and EvaluationV2, ordinal 4, reads EvaluationDataV2.
    QM_CASE(Request) QM_CASE(Requirement) QM_CASE(Candidate) QM_CASE(Evaluation) QM_CASE(EvaluationV2)
    QM_CASE(Selection) QM_CASE(Retraction) QM_CASE(Verdict) QM_CASE(Action) QM_CASE(Response) QM_CASE(Result)
    QM_CASE(Summary) QM_CASE(Approval) QM_CASE(Capability) QM_CASE(Usage) QM_CASE(Refusal) QM_CASE(Plan)
#undef QM_CASE
  }
  // Reached only for a value outside the enumerators, such as one cast from an out-of-range byte.
  return json::read_error("unknown payload type");
}

// The template is defined only in this file, so each type used through the declaration in
// payload.h needs its explicit instantiation here in order to link.
template Result<RequestData> read_payload_as<RequestData>(std::string_view);
template Result<RequirementData> read_payload_as<RequirementData>(std::string_view);
template Result<CandidateData> read_payload_as<CandidateData>(std::string_view);
template Result<EvaluationData> read_payload_as<EvaluationData>(std::string_view);
template Result<EvaluationDataV2> read_payload_as<EvaluationDataV2>(std::string_view);
template Result<SelectionData> read_payload_as<SelectionData>(std::string_view);
template Result<RetractionData> read_payload_as<RetractionData>(std::string_view);
template Result<VerdictData> read_payload_as<VerdictData>(std::string_view);
template Result<ActionData> read_payload_as<ActionData>(std::string_view);
template Result<ResponseData> read_payload_as<ResponseData>(std::string_view);
template Result<ResultData> read_payload_as<ResultData>(std::string_view);
template Result<SummaryData> read_payload_as<SummaryData>(std::string_view);
template Result<ApprovalData> read_payload_as<ApprovalData>(std::string_view);
template Result<CapabilityData> read_payload_as<CapabilityData>(std::string_view);
template Result<UsageData> read_payload_as<UsageData>(std::string_view);
template Result<RefusalData> read_payload_as<RefusalData>(std::string_view);
template Result<PlanData> read_payload_as<PlanData>(std::string_view);

}  // namespace quillmar::model

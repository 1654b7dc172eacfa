// The payload of every record kind: typed values, strict reading from `data` bytes, canonical
// writing, and the canonical check (read, write back, compare byte for byte).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/artifact.h"
#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/model/enums.h"
#include "core/model/payload_enums.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/model/reason_code.h"
#include "core/model/record.h"

namespace quillmar::model {

struct Attachment {
  std::string path;
  std::string content;
  bool operator==(const Attachment&) const = default;
};

// A score: value / 10^scale, with |value| <= 2^53 - 1 and scale <= 12.
struct ScoredValue {
  int64_t value = 0;
  uint8_t scale = 0;
  bool operator==(const ScoredValue&) const = default;
};

// An evaluation outcome: a word, or a score.
using EvaluationOutcome = std::variant<OutcomeWord, ScoredValue>;

// "passed", ..., or "scored {value}e-{scale}".
std::string outcome_label(const EvaluationOutcome& outcome);

struct RequestData {
  std::string objective;
  Digest32 scope{};
  std::vector<Attachment> attachments;
  std::optional<Digest32> parent_request_id;
  bool operator==(const RequestData&) const = default;
};

struct RequirementData {
  std::string key;
  std::string description;
  bool required = true;
  std::optional<std::string> expected_evidence;
  Provenance provenance = Provenance::UserAuthored;
  bool operator==(const RequirementData&) const = default;
};

struct GitSource {
  GitAlgo algo = GitAlgo::Sha1;
  std::string tree;
  std::optional<std::string> commit;
  bool operator==(const GitSource&) const = default;
};

struct SourceBinding {
  GitSource git;
  std::optional<Digest32> manifest_hash;
  BindingMode binding = BindingMode::Reported;
  bool operator==(const SourceBinding&) const = default;
};

struct CandidateData {
  SourceBinding source;
  CandidateBasis basis = CandidateBasis::Root;
  std::optional<Digest32> parent;
  std::optional<std::string> note;
  std::optional<std::vector<ArtifactRef>> artifacts;  // omittable: absent is not the empty list
  bool operator==(const CandidateData&) const = default;
};

// The v1 shape ("quillmar.evaluation.v1"): outcome is passed, failed or a score.
struct EvaluationData {
  Digest32 candidate{};
  std::string criterion;
  std::optional<std::string> procedure;
  EvaluationOutcome outcome = OutcomeWord::Passed;
  bool operator==(const EvaluationData&) const = default;
};

struct DeciderBinding {
  std::string id;
  std::optional<std::string> version;
  std::optional<Digest32> procedure_hash;
  std::optional<Digest32> input_hash;
  bool operator==(const DeciderBinding&) const = default;
};

// The extended shape ("quillmar.evaluation.v2" and "quillmar.evaluation.attested.v1").
struct EvaluationDataV2 {
  Digest32 candidate{};
  std::string criterion;
  std::optional<std::string> procedure;
  EvaluationOutcome outcome = OutcomeWord::Passed;
  DeciderBinding evaluator;
  EvaluationBasis basis = EvaluationBasis::Recomputed;
  std::vector<ArtifactRef> evidence;
  std::vector<Digest32> requirements;
  bool operator==(const EvaluationDataV2&) const = default;
};

struct SelectionData {
  std::string objective;
  std::vector<Digest32> considered;
  std::optional<std::vector<Digest32>> selected;  // the outcome: nothing ("none") or the chosen candidates
  std::optional<std::string> rationale;
  bool operator==(const SelectionData&) const = default;
};

struct RetractionData {
  Digest32 target_id{};
  std::string reason;
  bool operator==(const RetractionData&) const = default;
};

struct VerdictData {
  VerdictResult result = VerdictResult::Accept;
  std::optional<ReasonCode> reason;
  bool operator==(const VerdictData&) const = default;
};

struct ActionData {
  Digest32 request_id{};
  std::string action_class;
  Digest32 scope{};
  ExecMode exec_mode = ExecMode::Internal;
  json::JsonValue params;
  bool operator==(const ActionData&) const = default;
};

struct ResponseData {
  Digest32 request_id{};
  std::string content;
  uint32_t turn_index = 0;
  bool closes_request = false;
  bool operator==(const ResponseData&) const = default;
};

struct ResultData {
  Digest32 action_id{};
  ResultStatus status = ResultStatus::Success;
  std::string output;
  std::optional<std::vector<ArtifactRef>> artifacts;  // omittable
  bool operator==(const ResultData&) const = default;
};

struct SummaryData {
  SummaryType summary_type = SummaryType::Procedure;
  Digest32 subject{};
  Digest32 scope{};
  std::vector<uint8_t> claim_payload;
  bool operator==(const SummaryData&) const = default;
};

struct ApprovalData {
  std::optional<Digest32> target_action;
  std::optional<std::string> action_class;
  Digest32 scope{};
  std::optional<std::string> actor_id;
  std::optional<uint64_t> expiry;
  bool operator==(const ApprovalData&) const = default;
};

struct CapabilityData {
  std::string actor_id;
  std::string action_class;
  Digest32 scope{};
  CapabilityMode mode = CapabilityMode::Auto;
  std::optional<uint64_t> expiry;
  bool operator==(const CapabilityData&) const = default;
};

struct UsageData {
  std::string actor;
  Digest32 used_record{};
  Digest32 consuming_record{};
  std::string role;
  UsageOutcome outcome = UsageOutcome::Done;
  bool operator==(const UsageData&) const = default;
};

struct RefusalData {
  Digest32 target_id{};
  RefusalTarget target_kind = RefusalTarget::Action;
  std::optional<ReasonCode> reason_code;
  bool operator==(const RefusalData&) const = default;
};

struct PlanTask {
  std::string id;
  std::string description;
  TaskKind kind = TaskKind::Generic;
  std::optional<std::string> tool_hint;
  std::vector<std::string> inputs_from;
  std::optional<std::string> produces;
  DoneWhen done_when = DoneWhen::ToolSuccess;
  TaskStatus status = TaskStatus::Pending;
  std::optional<Digest32> result_record_id;
  std::vector<std::string> depends_on;
  OnFailure on_failure = OnFailure::Abort;
  bool operator==(const PlanTask&) const = default;
};

struct PlanData {
  Digest32 request_id{};
  std::vector<PlanTask> tasks;
  PlanStatus status = PlanStatus::Running;
  bool operator==(const PlanData&) const = default;
};

// Any payload. The alternative follows from the schema, not the other way round: the three
// Result schemas share ResultData, the two extended Evaluation schemas share EvaluationDataV2.
using Payload = std::variant<RequestData, RequirementData, CandidateData, EvaluationData, EvaluationDataV2,
                             SelectionData, RetractionData, VerdictData, ActionData, ResponseData, ResultData,
                             SummaryData, ApprovalData, CapabilityData, UsageData, RefusalData, PlanData>;

std::optional<PayloadType> payload_type_of(std::string_view schema_name);

// The name of the known schema with this id, if any.
std::optional<std::string_view> schema_name(const Digest32& schema_id);

// Reads `data` as the payload type, strictly; errors carry the reader's text or one of the
// payload's own reading messages.
[[nodiscard]] Result<Payload> read_payload(PayloadType type, std::string_view data);
template <class T>
[[nodiscard]] Result<T> read_payload_as(std::string_view data);

// Canonical bytes of a payload, members in the manner each is stated.
void write_payload(json::CanonicalWriter& w, const Payload& p);
[[nodiscard]] Result<std::string> payload_bytes(const Payload& p);

// The payload check of a record's `data` under a schema id: the payload it reads as, or
// ErrorCode::Unknown when the id names none of the twenty schemas, ErrorCode::Malformed when the
// bytes do not read, ErrorCode::NotCanonical when they are not the canonical bytes of what they
// read as.
[[nodiscard]] Result<Payload> check_payload(const Digest32& schema_id, std::span<const uint8_t> data);

// Evaluations of any of the three schemas, seen alike.
struct EvaluationView {
  Digest32 candidate;
  std::string criterion;
  std::string label;
};
std::optional<EvaluationView> evaluation_view(const Record& record);

// The reading messages of payloads, produced here and nowhere else.
inline constexpr std::string_view kEmptyCriterionMessage = "evaluation criterion must be non-empty";
inline constexpr std::string_view kEmptyObjectiveMessage = "selection objective must be non-empty";
inline constexpr std::string_view kScoreRangeMessage = "score value outside the I-JSON safe range";
inline constexpr std::string_view kScoreScaleMessage = "score scale above 12";

}  // namespace quillmar::model

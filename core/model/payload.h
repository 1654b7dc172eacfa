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
#include "core/model/canonical.h"
#include "core/model/digest.h"
#include "core/model/enums.h"
#include "core/model/json_reader.h"
#include "core/model/json_value.h"
#include "core/model/reason_code.h"
#include "core/model/record.h"

namespace quillmar::model {

// Enumerations of payload members, each with its exact JSON spelling (see EnumNames below).
enum class Provenance : uint8_t { UserAuthored, Derived };
enum class CandidateBasis : uint8_t { Root, Continuation, Derivation };
enum class BindingMode : uint8_t { Reported, Manifest };
enum class GitAlgo : uint8_t { Sha1, Sha256 };
enum class EvaluationBasis : uint8_t { Recomputed, Declared };
// The word outcomes of an evaluation; the v1 shape admits only the first two.
enum class OutcomeWord : uint8_t { Passed, Failed, Blocked, Insufficient, Stale, NotRun };
enum class VerdictResult : uint8_t { Accept, Reject };
enum class ExecMode : uint8_t { Internal, External };
enum class ResultStatus : uint8_t { Success, Failure };
enum class CapabilityMode : uint8_t { Auto, Ask, Deny };
enum class UsageOutcome : uint8_t { Done, NotDone, NoChange };
enum class RefusalTarget : uint8_t { Action, Request, VerifiedEffect };
enum class PlanStatus : uint8_t { Running, Completed, Abandoned };
enum class TaskKind : uint8_t { Generic, Inspect, Search, Extract, Verify, Write, Summarize };
enum class DoneWhen : uint8_t { ToolSuccess, NonEmptyResult, ContentRetrieved, FinalResponse };
enum class TaskStatus : uint8_t { Pending, Running, Done, Failed, Skipped };
enum class OnFailure : uint8_t { Continue, AskUser, Abort };

template <> struct EnumNames<Provenance> { static constexpr std::string_view names[] = {"user_authored", "derived"}; };
template <> struct EnumNames<CandidateBasis> { static constexpr std::string_view names[] = {"root", "continuation", "derivation"}; };
template <> struct EnumNames<BindingMode> { static constexpr std::string_view names[] = {"reported", "manifest"}; };
template <> struct EnumNames<GitAlgo> { static constexpr std::string_view names[] = {"sha1", "sha256"}; };
template <> struct EnumNames<EvaluationBasis> { static constexpr std::string_view names[] = {"recomputed", "declared"}; };
template <> struct EnumNames<OutcomeWord> {
  static constexpr std::string_view names[] = {"passed", "failed", "blocked", "insufficient", "stale", "not_run"};
};
template <> struct EnumNames<VerdictResult> { static constexpr std::string_view names[] = {"Accept", "Reject"}; };
template <> struct EnumNames<ExecMode> { static constexpr std::string_view names[] = {"Internal", "External"}; };
template <> struct EnumNames<ResultStatus> { static constexpr std::string_view names[] = {"Success", "Failure"}; };
template <> struct EnumNames<CapabilityMode> { static constexpr std::string_view names[] = {"Auto", "Ask", "Deny"}; };
template <> struct EnumNames<UsageOutcome> { static constexpr std::string_view names[] = {"Done", "NotDone", "NoChange"}; };
template <> struct EnumNames<RefusalTarget> { static constexpr std::string_view names[] = {"Action", "Request", "VerifiedEffect"}; };
template <> struct EnumNames<PlanStatus> { static constexpr std::string_view names[] = {"running", "completed", "abandoned"}; };
template <> struct EnumNames<TaskKind> {
  static constexpr std::string_view names[] = {"generic", "inspect", "search", "extract", "verify", "write", "summarize"};
};
template <> struct EnumNames<DoneWhen> {
  static constexpr std::string_view names[] = {"tool_success", "non_empty_result", "content_retrieved", "final_response"};
};
template <> struct EnumNames<TaskStatus> {
  static constexpr std::string_view names[] = {"pending", "running", "done", "failed", "skipped"};
};
template <> struct EnumNames<OnFailure> { static constexpr std::string_view names[] = {"continue", "ask_user", "abort"}; };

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
  JsonValue params;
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

// The payload type a schema name reads as.
enum class PayloadType : uint8_t {
  Request, Requirement, Candidate, Evaluation, EvaluationV2, Selection, Retraction, Verdict,
  Action, Response, Result, Summary, Approval, Capability, Usage, Refusal, Plan,
};
std::optional<PayloadType> payload_type_of(std::string_view schema_name);

// The name of the known schema with this id, if any.
std::optional<std::string_view> schema_name(const Digest32& schema_id);

// Reads `data` as the payload type, strictly; errors carry the reader's text or one of the
// payload's own reading messages.
json::ReadResult<Payload> read_payload(PayloadType type, std::string_view data);
template <class T>
json::ReadResult<T> read_payload_as(std::string_view data);

// Canonical bytes of a payload, members in the manner each is stated.
void write_payload(CanonicalWriter& w, const Payload& p);
CanonResult<std::string> payload_bytes(const Payload& p);

// The payload check of a record's `data` under a schema id.
enum class PayloadCheck : uint8_t {
  Ok,
  UnknownSchema,  // the id names none of the twenty schemas
  Invalid,        // does not read, or is not the canonical bytes of what it reads as
};
struct PayloadCheckResult {
  PayloadCheck status;
  std::optional<Payload> payload;  // present when Ok
  std::string message;             // why, when Invalid
};
PayloadCheckResult check_payload(const Digest32& schema_id, std::span<const uint8_t> data);

// Evaluations of any of the three schemas, seen alike.
struct EvaluationView {
  Digest32 candidate;
  std::string criterion;
  std::string label;
};
std::optional<EvaluationView> evaluation_view(const Record& record);

// SHA-256 of the canonical [author id, Action payload].
CanonResult<Digest32> action_digest(std::string_view author_id, const ActionData& action);
// SHA-256 of the canonical ["quillmar.selection-approval.v0.3", author id, first Replace target
// or null, Selection payload].
CanonResult<Digest32> selection_approval_digest(std::string_view author_id, const std::optional<Digest32>& replaces,
                                                const SelectionData& selection);

// The reading messages of payloads, produced here and nowhere else.
inline constexpr std::string_view kEmptyCriterionMessage = "evaluation criterion must be non-empty";
inline constexpr std::string_view kEmptyObjectiveMessage = "selection objective must be non-empty";
inline constexpr std::string_view kScoreRangeMessage = "score value outside the I-JSON safe range";
inline constexpr std::string_view kScoreScaleMessage = "score scale above 12";

}  // namespace quillmar::model

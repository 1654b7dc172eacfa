// The enumerations of payload members, each with its exact JSON spelling, and the payload type a
// schema reads as. Apart from the payload structures, so that rules and schemas can name them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/model/enums.h"

namespace quillmar::model {

// Enumerations of payload members, each with its exact JSON spelling .
enum class Provenance : uint8_t { UserAuthored, Derived };
// Each enumeration's ordinal indexes its names array below, so the order of enumerators and of
// spellings must stay in step; swapping two enumerators without their names silently changes what
// is read and written.
enum class CandidateBasis : uint8_t { Root, Continuation, Derivation };
enum class BindingMode : uint8_t { Reported, Manifest };
enum class GitAlgo : uint8_t { Sha1, Sha256 };
enum class EvaluationBasis : uint8_t { Recomputed, Declared };
// The word outcomes of an evaluation; the v1 shape admits only the first two.
enum class OutcomeWord : uint8_t { Passed, Failed, Blocked, Insufficient, Stale, NotRun };
// From here to RefusalTarget the spellings are the enumerator names exactly, capitalised, unlike
// the snake_case spellings of the enumerations above.
enum class VerdictResult : uint8_t { Accept, Reject };
enum class ExecMode : uint8_t { Internal, External };
enum class ResultStatus : uint8_t { Success, Failure };
enum class CapabilityMode : uint8_t { Auto, Ask, Deny };
enum class UsageOutcome : uint8_t { Done, NotDone, NoChange };
enum class RefusalTarget : uint8_t { Action, Request, VerifiedEffect };
// From PlanStatus on the spellings are lower snake_case again.
enum class PlanStatus : uint8_t { Running, Completed, Abandoned };
enum class TaskKind : uint8_t { Generic, Inspect, Search, Extract, Verify, Write, Summarize };
enum class DoneWhen : uint8_t { ToolSuccess, NonEmptyResult, ContentRetrieved, FinalResponse };
enum class TaskStatus : uint8_t { Pending, Running, Done, Failed, Skipped };
enum class OnFailure : uint8_t { Continue, AskUser, Abort };

// Each array has one entry per enumerator, in ordinal order; for example Provenance::Derived,
// ordinal 1, is spelled "derived".
inline constexpr std::string_view kProvenanceNames[] = {"user_authored", "derived"};
// The parameter only selects the overload for the enumeration; its value is never used.
constexpr std::span<const std::string_view> enum_names_of(Provenance) { return kProvenanceNames; }
inline constexpr std::string_view kCandidateBasisNames[] = {"root", "continuation", "derivation"};
constexpr std::span<const std::string_view> enum_names_of(CandidateBasis) { return kCandidateBasisNames; }
inline constexpr std::string_view kBindingModeNames[] = {"reported", "manifest"};
constexpr std::span<const std::string_view> enum_names_of(BindingMode) { return kBindingModeNames; }
inline constexpr std::string_view kGitAlgoNames[] = {"sha1", "sha256"};
constexpr std::span<const std::string_view> enum_names_of(GitAlgo) { return kGitAlgoNames; }
inline constexpr std::string_view kEvaluationBasisNames[] = {"recomputed", "declared"};
constexpr std::span<const std::string_view> enum_names_of(EvaluationBasis) { return kEvaluationBasisNames; }
// The full six spellings of OutcomeWord; the evaluation readers use their own lists, which end
// with "scored", rather than this table.
inline constexpr std::string_view kOutcomeWordNames[] = {"passed", "failed", "blocked", "insufficient", "stale", "not_run"};
constexpr std::span<const std::string_view> enum_names_of(OutcomeWord) { return kOutcomeWordNames; }
inline constexpr std::string_view kVerdictResultNames[] = {"Accept", "Reject"};
constexpr std::span<const std::string_view> enum_names_of(VerdictResult) { return kVerdictResultNames; }
inline constexpr std::string_view kExecModeNames[] = {"Internal", "External"};
constexpr std::span<const std::string_view> enum_names_of(ExecMode) { return kExecModeNames; }
inline constexpr std::string_view kResultStatusNames[] = {"Success", "Failure"};
constexpr std::span<const std::string_view> enum_names_of(ResultStatus) { return kResultStatusNames; }
inline constexpr std::string_view kCapabilityModeNames[] = {"Auto", "Ask", "Deny"};
constexpr std::span<const std::string_view> enum_names_of(CapabilityMode) { return kCapabilityModeNames; }
inline constexpr std::string_view kUsageOutcomeNames[] = {"Done", "NotDone", "NoChange"};
constexpr std::span<const std::string_view> enum_names_of(UsageOutcome) { return kUsageOutcomeNames; }
inline constexpr std::string_view kRefusalTargetNames[] = {"Action", "Request", "VerifiedEffect"};
constexpr std::span<const std::string_view> enum_names_of(RefusalTarget) { return kRefusalTargetNames; }
inline constexpr std::string_view kPlanStatusNames[] = {"running", "completed", "abandoned"};
constexpr std::span<const std::string_view> enum_names_of(PlanStatus) { return kPlanStatusNames; }
// Seven spellings for the seven TaskKind enumerators, in the same order.
inline constexpr std::string_view kTaskKindNames[] = {"generic", "inspect", "search", "extract", "verify", "write", "summarize"};
constexpr std::span<const std::string_view> enum_names_of(TaskKind) { return kTaskKindNames; }
inline constexpr std::string_view kDoneWhenNames[] = {"tool_success", "non_empty_result", "content_retrieved", "final_response"};
constexpr std::span<const std::string_view> enum_names_of(DoneWhen) { return kDoneWhenNames; }
inline constexpr std::string_view kTaskStatusNames[] = {"pending", "running", "done", "failed", "skipped"};
constexpr std::span<const std::string_view> enum_names_of(TaskStatus) { return kTaskStatusNames; }
inline constexpr std::string_view kOnFailureNames[] = {"continue", "ask_user", "abort"};
constexpr std::span<const std::string_view> enum_names_of(OnFailure) { return kOnFailureNames; }

// The payload type a schema name reads as.
enum class PayloadType : uint8_t {
  // Ordinals must follow the alternatives of Payload exactly: read_payload builds the alternative
  // whose index is the ordinal, e.g. Result, ordinal 10, builds ResultData.
  Request, Requirement, Candidate, Evaluation, EvaluationV2, Selection, Retraction, Verdict,
  // Plan must stay last, since read_payload static_asserts that the variant size equals Plan's
  // ordinal plus one.
  Action, Response, Result, Summary, Approval, Capability, Usage, Refusal, Plan,
};

}  // namespace quillmar::model

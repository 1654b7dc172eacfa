// The record builders of an agent run: the capabilities and approvals that allow actions, the
// actions and their results, responses, plans, usage, refusals and summaries. Each turns the
// Writer's arguments and the log as it stands into one draft, after every check that can be
// decided from them: an argument that could never make an acceptable record (an id naming no
// record or one of the wrong kind, an empty name, a malformed plan) is refused with a message.
// What depends on the moment of the commit (a capability missing, denied or expired, an approval
// missing or expired, a request or an action already closed, the author's role) is the
// verifier's to decide: such a record is committed and rejected, as for the evolution kinds.
//
// References are found, not passed: an Action requires the live Capability of its author, class
// and scope and, when that capability asks for one, the approval that covers it; a Result is
// caused by its Action; a record that takes over the key of a live one (a Capability, an
// Approval, a Plan for its request, a Summary) names it with a Replace reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_value.h"
#include "core/builders/builders.h"

namespace quillmar::builders {

struct CapabilityArgs {
  std::string_view author;
  std::string_view actor;         // the Provider granted the capability
  std::string_view action_class;
  std::optional<std::string_view> scope;  // 64 lowercase hex characters; the rules' space when absent
  std::string_view mode = "Auto";         // "Auto", "Ask" or "Deny"
  std::optional<uint64_t> expiry;         // the logical time from which it no longer admits actions
};

struct ActionArgs {
  std::string_view author;
  std::string_view request;  // record id text
  std::string_view action_class;
  json::JsonValue params;
  std::optional<std::string_view> scope;  // the request's scope when absent, and never another
  std::string_view exec_mode = "Internal";
};

// The action an exact approval names before the action is recorded, as the caller gives it: the
// arguments `action` will be given, each possibly missing. `unknown_key` is the first key given
// that is none of them.
struct ApprovedActionFields {
  std::optional<std::string_view> author;
  std::optional<std::string_view> request;
  std::optional<std::string_view> action_class;
  std::optional<json::JsonValue> params;
  std::optional<std::string_view> scope;
  std::optional<std::string_view> exec_mode;
  std::optional<std::string_view> unknown_key;
};

struct ApprovalArgs {
  std::string_view author;
  std::optional<std::string_view> action_class;  // a class approval
  std::optional<std::string_view> actor;         // a class approval for this actor only
  std::optional<std::string_view> scope;
  std::optional<uint64_t> expiry;
  // An exact approval: of the action described, or of the action with this digest (64 hex).
  std::optional<std::variant<ApprovedActionFields, std::string_view>> action;
};

struct ResultArgs {
  std::string_view author;
  std::string_view action;  // record id text
  std::string_view status;  // "Success" or "Failure"
  std::string_view output;
  std::optional<std::vector<source::ArtifactInput>> artifacts;
  bool author_has_signer = false;  // the Writer holds a signing key for `author`
};

struct ResponseArgs {
  std::string_view author;
  std::string_view request;  // record id text
  std::string_view content;
  bool closes_request = false;
};

// One task as the caller gives it; `id`, `description`, `kind` and `done_when` are required.
struct PlanTaskArgs {
  std::optional<std::string_view> id;
  std::optional<std::string_view> description;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> done_when;
  std::optional<std::string_view> tool_hint;
  std::optional<std::string_view> produces;
  std::vector<std::string_view> inputs_from;
  std::vector<std::string_view> depends_on;
  std::optional<std::string_view> status;            // "pending" when absent
  std::optional<std::string_view> result_record_id;  // record id text
  std::optional<std::string_view> on_failure;        // "abort" when absent
  std::optional<std::string_view> unknown_key;       // the first key given that is none of these
};

struct PlanArgs {
  std::string_view author;
  std::string_view request;  // record id text
  std::vector<PlanTaskArgs> tasks;
  std::string_view status = "running";
};

struct UsageArgs {
  std::string_view author;
  std::string_view used_record;       // record id text
  std::string_view consuming_record;  // record id text: an accepted Result or Refusal
  std::string_view role;
  std::string_view outcome;  // "Done", "NotDone" or "NoChange"
};

struct RefusalArgs {
  std::string_view author;
  std::string_view target;       // record id text
  std::string_view target_kind;  // "Action", "Request" or "VerifiedEffect"
  std::optional<std::string_view> reason_code;
};

struct SummaryArgs {
  std::string_view author;
  std::string_view subject;       // record id text
  std::string_view summary_type;  // "Procedure", "Pattern", "Lesson" or "StateSnapshot"
  std::string_view claim;         // bytes, recorded as given
  std::optional<std::string_view> scope;
  std::optional<std::vector<std::string_view>> uses;  // the subject alone when absent
};

// Each returns the draft, or the first failing check's message (ErrorCode::Refused, or
// ErrorCode::Malformed for an argument that does not parse).
[[nodiscard]] Result<log::RecordDraft> build_capability(const LogView& log, const CapabilityArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_approval(const LogView& log, const ApprovalArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_action(const LogView& log, const ActionArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_result(const LogView& log, const ResultArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_response(const LogView& log, const ResponseArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_plan(const LogView& log, const PlanArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_usage(const LogView& log, const UsageArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_refusal(const LogView& log, const RefusalArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_summary(const LogView& log, const SummaryArgs& args);

// Whether `author` can author the result of an External action, which the verifier admits only
// signed by an author whose keys the rules pin: refused unless the Writer holds a signing key for
// `author` (`has_signer`) and the rules pin its keys.
[[nodiscard]] Status external_result_author(const verify::VerifierRules& rules, std::string_view author,
                                            bool has_signer);

}  // namespace quillmar::builders

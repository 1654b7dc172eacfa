// The record enumerations. Each value's JSON spelling is its name; its ordinal orders it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/json/enum_names.h"

namespace quillmar::model {

enum class RecordKind : uint8_t {
  Request, Action, Response, Result, Summary, Approval, Capability, Usage,
  Refusal, Verdict, Plan, Retraction, Candidate, Evaluation, Selection, Requirement,
};
enum class AuthorRole : uint8_t { User, Provider, System, Executor, Verifier };
enum class RefType : uint8_t { Cause, Use, Require, Replace };
// From strongest to weakest: a larger ordinal is a weaker class.
enum class EvidenceClass : uint8_t { Deterministic, Verified, Reported, Inferred, Assumed };
enum class SummaryType : uint8_t { Procedure, Pattern, Lesson, StateSnapshot };

// The JSON names, in ordinal order (see core/json/enum_names.h).
inline constexpr std::string_view kRecordKindNames[] = {
      "Request", "Action", "Response", "Result", "Summary", "Approval", "Capability", "Usage",
      "Refusal", "Verdict", "Plan", "Retraction", "Candidate", "Evaluation", "Selection", "Requirement"};
constexpr std::span<const std::string_view> enum_names_of(RecordKind) { return kRecordKindNames; }
inline constexpr std::string_view kAuthorRoleNames[] = {"User", "Provider", "System", "Executor", "Verifier"};
constexpr std::span<const std::string_view> enum_names_of(AuthorRole) { return kAuthorRoleNames; }
inline constexpr std::string_view kRefTypeNames[] = {"Cause", "Use", "Require", "Replace"};
constexpr std::span<const std::string_view> enum_names_of(RefType) { return kRefTypeNames; }
inline constexpr std::string_view kEvidenceClassNames[] = {"Deterministic", "Verified", "Reported", "Inferred", "Assumed"};
constexpr std::span<const std::string_view> enum_names_of(EvidenceClass) { return kEvidenceClassNames; }
inline constexpr std::string_view kSummaryTypeNames[] = {"Procedure", "Pattern", "Lesson", "StateSnapshot"};
constexpr std::span<const std::string_view> enum_names_of(SummaryType) { return kSummaryTypeNames; }

// Every enumeration of the model is named through these.
using json::enum_names;
using json::name;
using json::parse_enum;

// The weaker of two evidence classes.
constexpr EvidenceClass weakest(EvidenceClass a, EvidenceClass b) { return a > b ? a : b; }

}  // namespace quillmar::model

// The record enumerations. Each value's JSON spelling is its name; its ordinal orders it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

inline constexpr std::array<std::string_view, 16> kRecordKindNames = {
    "Request", "Action", "Response", "Result", "Summary", "Approval", "Capability", "Usage",
    "Refusal", "Verdict", "Plan", "Retraction", "Candidate", "Evaluation", "Selection", "Requirement"};
inline constexpr std::array<std::string_view, 5> kAuthorRoleNames = {"User", "Provider", "System", "Executor",
                                                                     "Verifier"};
inline constexpr std::array<std::string_view, 4> kRefTypeNames = {"Cause", "Use", "Require", "Replace"};
inline constexpr std::array<std::string_view, 5> kEvidenceClassNames = {"Deterministic", "Verified", "Reported",
                                                                        "Inferred", "Assumed"};
inline constexpr std::array<std::string_view, 4> kSummaryTypeNames = {"Procedure", "Pattern", "Lesson",
                                                                      "StateSnapshot"};

// The names of an enumeration, in ordinal order.
template <class E>
constexpr std::span<const std::string_view> enum_names() {
  if constexpr (std::is_same_v<E, RecordKind>) return kRecordKindNames;
  else if constexpr (std::is_same_v<E, AuthorRole>) return kAuthorRoleNames;
  else if constexpr (std::is_same_v<E, RefType>) return kRefTypeNames;
  else if constexpr (std::is_same_v<E, EvidenceClass>) return kEvidenceClassNames;
  else return kSummaryTypeNames;
}

template <class E>
constexpr std::string_view name(E value) {
  return enum_names<E>()[static_cast<size_t>(value)];
}

// The value spelled exactly `text`, if any.
template <class E>
constexpr std::optional<E> parse_enum(std::string_view text) {
  auto names = enum_names<E>();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The weaker of two evidence classes.
constexpr EvidenceClass weakest(EvidenceClass a, EvidenceClass b) { return a > b ? a : b; }

}  // namespace quillmar::model

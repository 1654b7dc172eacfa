// The record enumerations. Each value's JSON spelling is its name; its ordinal orders it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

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

// The JSON names of an enumeration, in ordinal order: specialise `EnumNames` for each.
template <class E>
struct EnumNames;

template <>
struct EnumNames<RecordKind> {
  static constexpr std::string_view names[] = {
      "Request", "Action", "Response", "Result", "Summary", "Approval", "Capability", "Usage",
      "Refusal", "Verdict", "Plan", "Retraction", "Candidate", "Evaluation", "Selection", "Requirement"};
};
template <>
struct EnumNames<AuthorRole> {
  static constexpr std::string_view names[] = {"User", "Provider", "System", "Executor", "Verifier"};
};
template <>
struct EnumNames<RefType> {
  static constexpr std::string_view names[] = {"Cause", "Use", "Require", "Replace"};
};
template <>
struct EnumNames<EvidenceClass> {
  static constexpr std::string_view names[] = {"Deterministic", "Verified", "Reported", "Inferred", "Assumed"};
};
template <>
struct EnumNames<SummaryType> {
  static constexpr std::string_view names[] = {"Procedure", "Pattern", "Lesson", "StateSnapshot"};
};

template <class E>
constexpr std::span<const std::string_view> enum_names() {
  return EnumNames<E>::names;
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

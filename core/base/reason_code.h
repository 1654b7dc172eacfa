// Why the verifier rejects a record. Verdict and Refusal payloads carry these by name, and a failed
// replay hands one to whoever reports the failure, in any layer.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace quillmar {

enum class ReasonCode : uint8_t {
  UnknownSchema, KindSchemaMismatch, SignatureMissing, SignatureInvalid, RefUnresolved, RefCrossSpace,
  RequestMissing, CapabilityMissing, CapabilityDenied, ApprovalMissing, ApprovalExpired, ActionClosed,
  ReplacementInvalid, ExternalReceiptRequired, EvidenceBelowThreshold, Refused, InvalidPayload,
  InvalidCheckpoint, AuthorRoleInvalid, AuthorityRefMissing, SourceBindingInvalid, LineageInvalid,
  PayloadRefUnresolved, EvaluationInvalid, SelectionInvalid, ReaffirmationInvalid, ArtifactRefInvalid,
  RequirementInvalid,
};

inline constexpr std::string_view kReasonCodeNames[] = {
      "UnknownSchema", "KindSchemaMismatch", "SignatureMissing", "SignatureInvalid", "RefUnresolved",
      "RefCrossSpace", "RequestMissing", "CapabilityMissing", "CapabilityDenied", "ApprovalMissing",
      "ApprovalExpired", "ActionClosed", "ReplacementInvalid", "ExternalReceiptRequired",
      "EvidenceBelowThreshold", "Refused", "InvalidPayload", "InvalidCheckpoint", "AuthorRoleInvalid",
      "AuthorityRefMissing", "SourceBindingInvalid", "LineageInvalid", "PayloadRefUnresolved",
      "EvaluationInvalid", "SelectionInvalid", "ReaffirmationInvalid", "ArtifactRefInvalid",
      "RequirementInvalid"};
constexpr std::span<const std::string_view> enum_names_of(ReasonCode) { return kReasonCodeNames; }
static_assert(std::size(kReasonCodeNames) == 28);

}  // namespace quillmar

// Why the verifier rejects a record. Verdict and Refusal payloads carry these by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/model/enums.h"

namespace quillmar::model {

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

}  // namespace quillmar::model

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

template <>
struct EnumNames<ReasonCode> {
  static constexpr std::string_view names[] = {
      "UnknownSchema", "KindSchemaMismatch", "SignatureMissing", "SignatureInvalid", "RefUnresolved",
      "RefCrossSpace", "RequestMissing", "CapabilityMissing", "CapabilityDenied", "ApprovalMissing",
      "ApprovalExpired", "ActionClosed", "ReplacementInvalid", "ExternalReceiptRequired",
      "EvidenceBelowThreshold", "Refused", "InvalidPayload", "InvalidCheckpoint", "AuthorRoleInvalid",
      "AuthorityRefMissing", "SourceBindingInvalid", "LineageInvalid", "PayloadRefUnresolved",
      "EvaluationInvalid", "SelectionInvalid", "ReaffirmationInvalid", "ArtifactRefInvalid",
      "RequirementInvalid"};
};
static_assert(std::size(EnumNames<ReasonCode>::names) == 28);

}  // namespace quillmar::model

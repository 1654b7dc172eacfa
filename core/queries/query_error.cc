#include "core/queries/query_error.h"

#include <string>

#include "core/crypto/digest.h"

namespace quillmar::queries {

std::string_view expected_kind_text(ExpectedKind expected) {
  return expected == ExpectedKind::Candidate ? "Candidate" : "Candidate or Selection";
}

namespace {

// A record the query was asked about and cannot answer for.
Error about(QueryErrorKind kind, const Digest32& id, std::string_view tail) {
  return Error{ErrorCode::Refused, "record " + crypto::to_lower_hex(id) + std::string(tail), kind};
}

}  // namespace

Error log_does_not_verify(std::optional<model::ReasonCode> reason) {
  // The reason is written the way an optional reason code prints: Some(Name) or None.
  std::string text = reason ? "log does not verify: Some(" + std::string(model::name(*reason)) + ")"
                            : std::string("log does not verify: None");
  return Error{ErrorCode::Corrupt, std::move(text), QueryErrorKind::LogDoesNotVerify, reason};
}
Error not_found(const Digest32& id) { return about(QueryErrorKind::NotFound, id, " not found"); }
Error rejected(const Digest32& id) { return about(QueryErrorKind::Rejected, id, " was rejected at commit"); }
Error is_a_verdict(const Digest32& id) { return about(QueryErrorKind::Verdict, id, " is a Verdict"); }
Error wrong_kind(const Digest32& id, ExpectedKind expected) {
  return about(QueryErrorKind::WrongKind, id, " is not a " + std::string(expected_kind_text(expected)));
}

}  // namespace quillmar::queries

#include "core/queries/query_error.h"

#include "core/crypto/digest.h"

namespace quillmar::queries {

std::string_view expected_kind_text(ExpectedKind expected) {
  return expected == ExpectedKind::Candidate ? "Candidate" : "Candidate or Selection";
}

std::string QueryError::message() const {
  const auto record = [&](std::string_view tail) { return "record " + crypto::to_lower_hex(id) + std::string(tail); };
  switch (kind) {
    case QueryErrorKind::LogDoesNotVerify:
      // The reason is written the way an optional reason code prints: Some(Name) or None.
      return reason ? "log does not verify: Some(" + std::string(model::name(*reason)) + ")"
                    : std::string("log does not verify: None");
    case QueryErrorKind::NotFound: return record(" not found");
    case QueryErrorKind::Rejected: return record(" was rejected at commit");
    case QueryErrorKind::Verdict: return record(" is a Verdict");
    case QueryErrorKind::WrongKind: return record(" is not a " + std::string(expected_kind_text(expected)));
  }
  return {};
}

namespace {

QueryError about(QueryErrorKind kind, const Digest32& id, ExpectedKind expected = ExpectedKind::Candidate) {
  QueryError e;
  e.kind = kind;
  e.id = id;
  e.expected = expected;
  return e;
}

}  // namespace

QueryError log_does_not_verify(std::optional<model::ReasonCode> reason) {
  QueryError e;
  e.kind = QueryErrorKind::LogDoesNotVerify;
  e.reason = reason;
  return e;
}
QueryError not_found(const Digest32& id) { return about(QueryErrorKind::NotFound, id); }
QueryError rejected(const Digest32& id) { return about(QueryErrorKind::Rejected, id); }
QueryError is_a_verdict(const Digest32& id) { return about(QueryErrorKind::Verdict, id); }
QueryError wrong_kind(const Digest32& id, ExpectedKind expected) { return about(QueryErrorKind::WrongKind, id, expected); }

}  // namespace quillmar::queries

// Why a lineage query has no answer. One enumeration; the display text of each value is the
// message a person reads (and the Python layer raises).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/model/reason_code.h"

namespace quillmar::queries {

enum class QueryErrorKind : uint8_t {
  LogDoesNotVerify,  // the records do not replay (reason set), or their state cannot be rebuilt (no reason)
  NotFound,          // no record of the log has the id
  Rejected,          // the record's Verdict rejected it
  Verdict,           // the record is a Verdict: never accepted, but not rejected either
  WrongKind,         // the record is not of a kind the query accepts
};

// What a query that takes a target accepts: q1 and q3 a Candidate, q6 a Candidate or a Selection.
enum class ExpectedKind : uint8_t { Candidate, CandidateOrSelection };

struct QueryError {
  QueryErrorKind kind = QueryErrorKind::NotFound;
  std::optional<model::ReasonCode> reason;  // LogDoesNotVerify after a failed replay
  Digest32 id{};                            // the record named, for every kind but LogDoesNotVerify
  ExpectedKind expected = ExpectedKind::Candidate;  // WrongKind

  bool operator==(const QueryError&) const = default;

  // The display text, produced here and nowhere else.
  std::string message() const;
  // The same as the core's error value, for callers that speak only `Error`.
  Error to_error() const { return Error{ErrorCode::Refused, message()}; }
};

template <class T>
using QueryResult = std::expected<T, QueryError>;

QueryError log_does_not_verify(std::optional<model::ReasonCode> reason);
QueryError not_found(const Digest32& id);
QueryError rejected(const Digest32& id);
QueryError is_a_verdict(const Digest32& id);
QueryError wrong_kind(const Digest32& id, ExpectedKind expected);

// The text of an expected kind: "Candidate" or "Candidate or Selection".
std::string_view expected_kind_text(ExpectedKind expected);

}  // namespace quillmar::queries

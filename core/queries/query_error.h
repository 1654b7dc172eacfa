// Why a lineage query has no answer: an `Error` whose kind is a `QueryErrorKind` and whose message
// is the text a person reads (and the Python layer raises). The texts are made here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/model/reason_code.h"

namespace quillmar {

// Why a lineage query has no answer (made in query_error.cc). An `Error` carries one as its kind
// (core/base/error.h names the type; its values are the queries').
enum class QueryErrorKind : uint8_t {
  LogDoesNotVerify,  // the records do not replay (reason set), or their state cannot be rebuilt (no reason)
  NotFound,          // no record of the log has the id
  Rejected,          // the record's Verdict rejected it
  Verdict,           // the record is a Verdict: never accepted, but not rejected either
  WrongKind,         // the record is not of a kind the query accepts
};

}  // namespace quillmar

namespace quillmar::queries {

using quillmar::QueryErrorKind;

// What a query that takes a target accepts: q1 and q3 a Candidate, q6 a Candidate or a Selection.
enum class ExpectedKind : uint8_t { Candidate, CandidateOrSelection };

// The records do not replay (with the replay's reason), or their state cannot be rebuilt (none).
Error log_does_not_verify(std::optional<model::ReasonCode> reason);
Error not_found(const Digest32& id);
Error rejected(const Digest32& id);
Error is_a_verdict(const Digest32& id);
Error wrong_kind(const Digest32& id, ExpectedKind expected);

// The text of an expected kind: "Candidate" or "Candidate or Selection".
std::string_view expected_kind_text(ExpectedKind expected);

}  // namespace quillmar::queries

// Why a lineage query has no answer: an `Error` whose kind is a `QueryErrorKind` and whose message
// is the text a person reads (and the Python layer raises). The texts are made here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/model/reason_code.h"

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

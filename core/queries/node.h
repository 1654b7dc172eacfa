// The shapes every query answer is made of: the node (one record with its annotations), the
// evidence items of a record, and the checks on a query's target. Answers are written straight
// as JSON text with every object's members in ascending order of their names.
#pragma once

#include <cstddef>
#include <optional>

#include "core/json/canonical.h"
#include "core/queries/query_context.h"

namespace quillmar::queries {

// {artifacts?, id, kind, requirements?, retracted, standing, tainted} of the record at `position`.
void write_node(json::CanonicalWriter& w, const QueryContext& ctx, size_t position);

// An array of {criterion, node, outcome}: the evaluations the record at `position` Uses, in the
// order of its refs.
void write_evidence_items(json::CanonicalWriter& w, const QueryContext& ctx, size_t position);

// The position of a query's target: a record of the log, not a Verdict, accepted, and, when a kind
// is asked for, of that kind.
[[nodiscard]] Result<size_t> check_target(const QueryContext& ctx, const Digest32& id,
                                               std::optional<ExpectedKind> kind = std::nullopt);

}  // namespace quillmar::queries

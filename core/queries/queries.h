// The seven lineage queries over a query context. Each answers with the JSON text of its result
// object (every object's members in ascending order of their names, no insignificant whitespace),
// or with a query error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/queries/query_context.h"
#include "core/queries/query_error.h"

namespace quillmar::queries {

// q1: {line: [{node, via}], target}: the records a candidate descends from, breadth first.
[[nodiscard]] Result<std::string> descent(const QueryContext& ctx, const Digest32& id);
// q2: {descendants, target}: the accepted candidates whose descent passes through the record.
[[nodiscard]] Result<std::string> descendants(const QueryContext& ctx, const Digest32& id);
// q3: {siblings, target}: the accepted candidates of the same generation as a candidate.
[[nodiscard]] Result<std::string> siblings(const QueryContext& ctx, const Digest32& id);
// q4: {frontier: [{node, reason}]}: candidates still awaiting a decision or a continuation.
[[nodiscard]] Result<std::string> frontier(const QueryContext& ctx);
// q5: {node, restorations}: a record's standing and the live Selections that restore it.
[[nodiscard]] Result<std::string> standing(const QueryContext& ctx, const Digest32& id);
// q6: {rests_on: [{evidence, selection}], target}: the selections a candidate or selection rests on.
[[nodiscard]] Result<std::string> evidence(const QueryContext& ctx, const Digest32& id);
// q7: {objective, selections: [{chosen, evidence, selection}]}: the selections made for an objective.
[[nodiscard]] Result<std::string> selected(const QueryContext& ctx, std::string_view objective);

// The queries by name, for tools that take the name as text.
enum class QueryName : uint8_t { Descent, Descendants, Siblings, Frontier, Standing, Evidence, Selected };
inline constexpr std::string_view kQueryNames[] = {"descent",  "descendants", "siblings", "frontier",
                                                   "standing", "evidence",    "selected"};
constexpr std::span<const std::string_view> enum_names_of(QueryName) { return kQueryNames; }

// What a query is asked about: nothing (frontier), an objective (selected), a record id (the rest).
enum class ArgumentKind : uint8_t { None, Objective, RecordId };
ArgumentKind argument_kind(QueryName name);

struct Query {
  QueryName name = QueryName::Frontier;
  Digest32 id{};          // for the queries about a record
  std::string objective;  // for selected
};

[[nodiscard]] Result<std::string> run_query(const QueryContext& ctx, const Query& query);

}  // namespace quillmar::queries

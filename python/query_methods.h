// What the query methods of the classes that answer lineage queries share: the argument each query
// takes, and the answer turned into Python values.
#pragma once

#include <optional>

#include "core/queries/queries.h"
#include "python/binding.h"

namespace quillmar::py {

// The query `name` asks with its Python argument (`argument` is nullptr for frontier): a record id
// of 64 lowercase hex characters (else ValueError "invalid record id ..."), or an objective str.
std::optional<queries::Query> query_of(queries::QueryName name, PyObject* argument);

// The query's answer as `json.loads` makes it of the answer's JSON text, or ValueError with the
// query error's display text.
Ref answer(const queries::QueryContext& context, const queries::Query& query);

// The error of a context that could not be built, raised as the query would raise it.
std::nullptr_t raise_query_error(const Error& error);

}  // namespace quillmar::py

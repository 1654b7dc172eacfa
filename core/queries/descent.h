// The line of descent of a candidate: what q1 answers and what q6 and q2 rest on.
#pragma once

#include <cstddef>
#include <vector>

#include "core/queries/query_context.h"

namespace quillmar::queries {

struct LineEntry {
  size_t position;  // of the record reached
  Via via;          // the label of the edge that first reached it
};

// Breadth first up the lineage from the record at `position`: each record once, where it was first
// reached; records of other kinds than Candidate are listed but not walked through. Fails with not
// found for the first edge whose target no record has.
[[nodiscard]] Result<std::vector<LineEntry>> descent_line(const QueryContext& ctx, size_t position);

}  // namespace quillmar::queries

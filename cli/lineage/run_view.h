// The run view of the lineage page: each Request with the run records that serve it, in log
// order. A tool or model call is one row, its Action with the Result that answered it: who took
// it, its class, how it was judged (a rejected Action is marked with its reason), how it ended,
// and the duration and token counts its Result reports (the integrations write "duration_ms",
// "input_tokens" and "output_tokens" into a Result's output as JSON). Responses, Refusals and
// Approvals of the request are rows of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/lineage/lineage_page.h"

namespace quillmar::cli::lineage {

struct RunRow {
  size_t node = 0;                      // the row's record (an Action's row: the Action), in page.nodes
  std::optional<size_t> result_node;    // an Action's Result, when one answered it
  std::string what;                     // "tool call ls", "response", "refusal of the request", ...
  std::string status;                   // of the Result: "Success", "Failure"; empty otherwise
  std::optional<double> duration_ms;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
};

struct RunSection {
  size_t request_node = 0;
  std::vector<RunRow> rows;  // in log order
};

// The runs of `page`: one section for each Request node, in log order; a Request without run
// records has a section with no rows.
std::vector<RunSection> run_sections(const LineagePage& page);

// The run view as HTML: a collapsible section of one table per request (nothing when the page has
// no Request). Each section and row carries `data-run-id`, the id of its Request or record (not
// `data-record-id`, which marks the drawing's one element per record); a rejected row the class
// "rejected".
void write_run_view(std::string& out, const LineagePage& page);

}  // namespace quillmar::cli::lineage

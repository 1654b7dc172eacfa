// The lineage of a verified log as a picture's content: the accepted requests, requirements,
// candidates, evaluations and selections, and what the run did about its requests (actions, their
// results, responses), each with what it says in a few words and its marks
// (retracted, tainted, compromised, unsound), and the edges between them, each from the earlier
// record to the later one that rests on it. Drawing it (DOT, Mermaid, a web page) is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/function_ref.h"
#include "core/model/enums.h"
#include "core/queries/query_context.h"

namespace quillmar::cli::lineage {

struct GraphNode {
  size_t position = 0;  // in the log
  Digest32 id{};
  model::RecordKind kind = model::RecordKind::Request;
  std::string title;   // the kind and the first eight hex digits of the id: "Candidate 1a2b3c4d"
  std::string detail;  // what the record says, one line of at most kDetailLength characters
  bool retracted = false;
  bool tainted = false;
  bool compromised = false;
  bool unsound = false;
};

struct GraphEdge {
  uint32_t from = 0;  // index of the earlier record's node
  uint32_t to = 0;    // index of the node that rests on it
  std::string_view label;
};

struct LineageGraph {
  std::vector<GraphNode> nodes;  // in log order
  std::vector<GraphEdge> edges;  // by `to`, then in the order the record names them; no repeats
};

// The longest detail, in characters (not bytes); a longer text is cut and ends with "…".
inline constexpr size_t kDetailLength = 48;

LineageGraph lineage_graph(const queries::QueryContext& ctx);

// The lineage edges into `record`, each given to `edge` as the earlier record's id and the label,
// in the order the record names them (repeats included). `payload` is the record's payload as its
// schema reads it, or null. False when the record is of no lineage kind, or a Candidate, Evaluation
// or Selection whose payload is null: its lineage is then unknown and no edge was given.
bool lineage_edges_into(const model::Record& record, const model::Payload* payload,
                        FunctionRef<void(const Digest32&, std::string_view)> edge);

// `text` on one line: control characters as spaces, cut to `max` characters with "…" at the end.
std::string one_line(std::string_view text, size_t max = kDetailLength);

}  // namespace quillmar::cli::lineage

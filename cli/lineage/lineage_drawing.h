// The lineage drawn for renderers: Graphviz DOT and a Mermaid flowchart. The web page, which shows
// more than the lineage, is page_html.h.
#pragma once

#include <string>
#include <string_view>

#include "cli/lineage/lineage_graph.h"

namespace quillmar::cli::lineage {

std::string to_dot(const LineageGraph& g);
std::string to_mermaid(const LineageGraph& g);

// The marks of a node as people read them: "retracted, tainted", or empty.
std::string marks_text(const GraphNode& n);

}  // namespace quillmar::cli::lineage

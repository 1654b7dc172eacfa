// The lineage drawn three ways: Graphviz DOT, a Mermaid flowchart, and one self-contained web page
// (inline SVG and CSS, no script, nothing fetched) that opens in any browser offline.
#pragma once

#include <string>
#include <string_view>

#include "core/queries/lineage_graph.h"

namespace quillmar::queries {

std::string to_dot(const LineageGraph& g);
std::string to_mermaid(const LineageGraph& g);
// `source` names what was drawn (a file or directory), shown in the page's heading.
std::string to_html(const LineageGraph& g, std::string_view source);

// The marks of a node as people read them: "retracted, tainted", or empty.
std::string marks_text(const GraphNode& n);

}  // namespace quillmar::queries

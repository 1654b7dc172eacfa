/*
 * Renders a lineage graph as Graphviz DOT, as a Mermaid flowchart or as one HTML page holding an
 * inline SVG picture, a legend and a table. All three formats share one fill per record kind, one
 * stroke for marked records and node names built from each node's index in g.nodes, so an edge's
 * from and to name the same boxes everywhere. Each format escapes record text in its own way
 * before it is written. The HTML page asks layout for every box's top-left corner and the picture
 * size, then draws edges first and boxes over them.
 */
#include "core/queries/lineage_drawing.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/crypto/digest.h"

namespace quillmar::queries {
namespace {

using model::RecordKind;

// One fill per kind, the same in every format, so that a reader of one picture reads the others.
std::string_view fill_of(RecordKind kind) {
  // Any kind outside the five listed falls to the neutral default fill.
  switch (kind) {
    case RecordKind::Request: return "#dbe7fb";
    case RecordKind::Requirement: return "#e9defa";
    case RecordKind::Candidate: return "#daf2dd";
    case RecordKind::Evaluation: return "#fbf1cf";
    case RecordKind::Selection: return "#fde2c8";
    default: return "#eeeeee";
  }
}

// A record with any mark has lost its footing: drawn with a red outline, dashed when retracted.
constexpr std::string_view kMarkedStroke = "#c62828";
// The stroke of an unmarked box: DOT's default node colour and the stroke of each Mermaid kind
// class.
constexpr std::string_view kPlainStroke = "#5f6368";

// Any one of the four flags makes a record marked; only retracted adds the dashed outline on top
// of the marked stroke.
bool marked(const GraphNode& n) { return n.retracted || n.tainted || n.compromised || n.unsound; }

// Node 0 is "n0", node 12 is "n12".
std::string node_name(size_t i) { return "n" + std::to_string(i); }

// ---- DOT ----

// A DOT double-quoted string: quotes and backslashes escaped, so that nothing a record says is read
// as one of DOT's own escapes.
std::string dot_quoted(std::string_view s) {
  // For example a"b\c becomes "a\"b\\c". Newlines pass through unchanged here; to_dot turns them
  // into escapes afterwards.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// ---- Mermaid ----

// Mermaid reads a quoted label as markup: quotes, angle brackets, '#' (its entity sign) and '&' are
// written as Mermaid's numeric entities.
std::string mermaid_text(std::string_view s) {
  // For example a<b becomes a#60;b. Because '#' is escaped too, entity-like text in a record stays
  // literal: #35; becomes #35;35;.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"': out += "#34;"; break;
      case '#': out += "#35;"; break;
      case '&': out += "#38;"; break;
      case '<': out += "#60;"; break;
      case '>': out += "#62;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- HTML ----

std::string html_text(std::string_view s) {
  // Used for the page source, titles and details, in both text content and attribute values; for
  // example a<b & c becomes a&lt;b &amp; c.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The kind's name lowercased and prefixed, so a name reading Candidate gives kind-candidate; used
// as a Mermaid class name and as an SVG group class.
std::string kind_class(RecordKind kind) {
  std::string s(model::name(kind));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "kind-" + s;
}

// Coordinates written with one decimal place, so 382 prints as 382.0.
std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

// Box size, gaps between boxes and the outer margin, all in SVG user units.
constexpr double kNodeWidth = 330, kNodeHeight = 66, kGapX = 28, kGapY = 70, kMargin = 24;

struct Point {
  // The top-left corner of a node's box, used directly as the rect's x and y.
  double x = 0, y = 0;  // top left
};

// Layers from the top: a record sits one layer below the lowest record it rests on. Within a layer,
// records stand near the mean position of what they rest on (one pass, top down), otherwise in log
// order. Edges always run from an earlier node to a later one, so one pass in log order settles
// every layer.
std::vector<Point> layout(const LineageGraph& g, double& width, double& height) {
  const size_t n = g.nodes.size();
  std::vector<std::vector<uint32_t>> preds(n);
  for (const GraphEdge& e : g.edges) {
    // Edges that do not run forward are left out of layering, so a node's layer depends only on
    // earlier nodes; this is what lets the single pass below settle every layer.
    if (e.from < e.to) preds[e.to].push_back(e.from);
  }
  std::vector<size_t> layer(n, 0);
  // An empty graph has no layers; any other graph has at least one.
  size_t layers = n == 0 ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    // Node 3 resting on node 0 (layer 0) and node 2 (layer 1) lands in layer 2.
    for (uint32_t p : preds[i]) layer[i] = std::max(layer[i], layer[p] + 1);
    layers = std::max(layers, layer[i] + 1);
  }
  std::vector<std::vector<uint32_t>> rows(layers);
  for (uint32_t i = 0; i < n; ++i) rows[layer[i]].push_back(i);
  size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.size());
  // With a widest row of 3, width is 48 + 3·358 − 28 = 1094; an empty graph still gets one slot,
  // 48 + 330 = 378.
  width = 2 * kMargin + std::max<double>(1, static_cast<double>(widest)) * (kNodeWidth + kGapX) - kGapX;
  // Two layers give 48 + 2·136 − 70 = 250; no layers give just the margins, 48.
  height = 2 * kMargin + static_cast<double>(layers) * (kNodeHeight + kGapY) - (layers > 0 ? kGapY : 0);

  std::vector<Point> at(n);
  for (size_t l = 0; l < layers; ++l) {
    std::vector<uint32_t>& row = rows[l];
    std::vector<std::pair<double, uint32_t>> keyed;
    // A node with no predecessors takes the key of the node before it in the row (0 at the row's
    // start), so the stable sort keeps it beside that neighbour.
    double last = 0;
    for (uint32_t i : row) {
      if (!preds[i].empty()) {
        double sum = 0;
        // Every predecessor sits in a strictly higher layer, so its x was set while an earlier row
        // was placed.
        for (uint32_t p : preds[i]) sum += at[p].x;
        last = sum / static_cast<double>(preds[i].size());
      }
      keyed.emplace_back(last, i);
    }
    // Stable, so nodes with equal keys keep log order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double row_width = static_cast<double>(row.size()) * (kNodeWidth + kGapX) - kGapX;
    // Rows are centred: a single box in a width of 1094 starts at (1094 − 330) / 2 = 382.
    const double left = (width - row_width) / 2;
    for (size_t k = 0; k < keyed.size(); ++k) {
      at[keyed[k].second] = {left + static_cast<double>(k) * (kNodeWidth + kGapX),
                             kMargin + static_cast<double>(l) * (kNodeHeight + kGapY)};
    }
  }
  return at;
}

constexpr std::string_view kStyle = R"(
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; margin: 24px; color: #202124; }
h1 { font-size: 20px; margin: 0 0 4px; }
p.summary { margin: 0 0 16px; color: #5f6368; }
.legend { display: flex; flex-wrap: wrap; gap: 8px 16px; margin: 0 0 16px; padding: 0; list-style: none; font-size: 13px; }
.legend li { display: flex; align-items: center; gap: 6px; }
.swatch { display: inline-block; width: 16px; height: 12px; border: 1px solid #5f6368; border-radius: 3px; }
.swatch.marked { border: 2px solid #c62828; }
.swatch.retracted { border: 2px dashed #c62828; }
.picture { overflow: auto; border: 1px solid #dadce0; border-radius: 8px; background: #fafafa; }
svg text { font-size: 12px; fill: #202124; }
svg .title { font-weight: 600; }
svg .marks { fill: #c62828; font-weight: 600; }
svg .edge { fill: none; stroke: #80868b; stroke-width: 1.3; }
svg .edge-label { font-size: 10px; fill: #5f6368; }
svg .node rect { stroke: #5f6368; stroke-width: 1.2; }
svg .node.marked rect { stroke: #c62828; stroke-width: 2.5; }
svg .node.retracted rect { stroke-dasharray: 6 4; }
table { border-collapse: collapse; margin-top: 20px; font-size: 13px; }
th, td { text-align: left; padding: 4px 10px; border-bottom: 1px solid #e0e0e0; vertical-align: top; }
td.id { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12px; color: #5f6368; }
td.marks { color: #c62828; font-weight: 600; }
)";

}  // namespace

// Words come in a fixed order joined by ", ", so retracted and unsound gives "retracted, unsound";
// no marks gives an empty string.
std::string marks_text(const GraphNode& n) {
  std::string out;
  const auto add = [&](bool on, std::string_view word) {
    if (!on) return;
    if (!out.empty()) out += ", ";
    out += word;
  };
  add(n.retracted, "retracted");
  add(n.tainted, "tainted");
  add(n.compromised, "compromised");
  add(n.unsound, "unsound");
  return out;
}

std::string to_dot(const LineageGraph& g) {
  // Graph header: top-to-bottom ranks, plus default box and edge styles that every node and edge
  // inherits unless it overrides them.
  std::string out =
      "digraph lineage {\n"
      "  rankdir=TB;\n"
      "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=11, color=\"" +
      std::string(kPlainStroke) +
      "\"];\n"
      "  edge [fontname=\"Helvetica\", fontsize=9, color=\"#80868b\", fontcolor=\"#5f6368\"];\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    // Label lines: the title, then the detail when there is one, then the marks in brackets.
    std::string label = n.title;
    if (!n.detail.empty()) label += "\n" + n.detail;
    const std::string marks = marks_text(n);
    if (!marks.empty()) label += "\n[" + marks + "]";
    // The label's line breaks become DOT's "\n" escape once the rest is quoted.
    std::string quoted = dot_quoted(label);
    // Each replacement inserts the two characters of "\n", so the search resumes at at + 2, past
    // it. Backslashes from the record were already doubled, so only real line breaks become
    // escapes.
    for (size_t at = quoted.find('\n'); at != std::string::npos; at = quoted.find('\n', at + 2)) quoted.replace(at, 1, "\\n");
    out += "  " + node_name(i) + " [label=" + quoted + ", fillcolor=\"" + std::string(fill_of(n.kind)) +
           "\", tooltip=\"" + crypto::to_lower_hex(n.id) + "\"";
    if (marked(n)) {
      out += ", color=\"" + std::string(kMarkedStroke) + "\", penwidth=2.5";
      // Any mark gives the marked colour and a wider pen; only a retracted record also gets the
      // dashed style.
      if (n.retracted) out += ", style=\"rounded,filled,dashed\"";
    }
    out += "];\n";
  }
  for (const GraphEdge& e : g.edges) {
    out += "  " + node_name(e.from) + " -> " + node_name(e.to) + " [label=" + dot_quoted(e.label) + "];\n";
  }
  out += "}\n";
  return out;
}

std::string to_mermaid(const LineageGraph& g) {
  // A top-to-bottom flowchart.
  std::string out = "flowchart TB\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    std::string label = mermaid_text(n.title);
    if (!n.detail.empty()) label += "<br/>" + mermaid_text(n.detail);
    const std::string marks = marks_text(n);
    if (!marks.empty()) label += "<br/>[" + marks + "]";
    // Each node is written as a quoted box label, with its lines joined by <br/>.
    out += "  " + node_name(i) + "[\"" + label + "\"]\n";
  }
  for (const GraphEdge& e : g.edges) {
    // The edge label sits between the pipes of the arrow.
    out += "  " + node_name(e.from) + " -->|" + std::string(e.label) + "| " + node_name(e.to) + "\n";
  }
  for (RecordKind kind : {RecordKind::Request, RecordKind::Requirement, RecordKind::Candidate, RecordKind::Evaluation,
                          RecordKind::Selection}) {
    // One class per drawn kind, carrying its fill and the plain stroke; nodes join these classes
    // below.
    out += "  classDef " + kind_class(kind) + " fill:" + std::string(fill_of(kind)) + ",stroke:" +
           std::string(kPlainStroke) + "\n";
  }
  out += "  classDef marked stroke:" + std::string(kMarkedStroke) + ",stroke-width:3px\n";
  out += "  classDef retracted stroke:" + std::string(kMarkedStroke) + ",stroke-width:3px,stroke-dasharray:6 4\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    // A later class overrides an earlier one's stroke: the mark wins over the kind.
    out += "  class " + node_name(i) + " " + kind_class(n.kind);
    // Only one extra class is added. The retracted class already carries the marked stroke plus
    // the dash, so a record that is both retracted and tainted gets "kind-…,retracted".
    if (n.retracted) {
      out += ",retracted";
    } else if (marked(n)) {
      out += ",marked";
    }
    out += "\n";
  }
  return out;
}

std::string to_html(const LineageGraph& g, std::string_view source) {
  double width = 0, height = 0;
  // layout also fills in the picture's width and height.
  const std::vector<Point> at = layout(g, width, height);
  size_t marked_count = 0;
  // Counts the nodes with any mark, for the summary line.
  for (const GraphNode& n : g.nodes) marked_count += marked(n) ? 1 : 0;

  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>Lineage of " + html_text(source) + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  out += "<h1>Lineage of " + html_text(source) + "</h1>\n";
  out += "<p class=\"summary\">" + std::to_string(g.nodes.size()) + " records, " + std::to_string(g.edges.size()) +
         " links, " + std::to_string(marked_count) + " marked retracted, tainted, compromised or unsound.</p>\n";
  out += "<ul class=\"legend\">\n";
  for (RecordKind kind : {RecordKind::Request, RecordKind::Requirement, RecordKind::Candidate, RecordKind::Evaluation,
                          RecordKind::Selection}) {
    out += "<li><span class=\"swatch\" style=\"background:" + std::string(fill_of(kind)) + "\"></span>" +
           std::string(model::name(kind)) + "</li>\n";
  }
  out += "<li><span class=\"swatch marked\"></span>tainted, compromised or unsound</li>\n";
  out += "<li><span class=\"swatch retracted\"></span>retracted</li>\n</ul>\n";

  // Width and height equal the viewBox, so one user unit draws as one pixel.
  out += "<div class=\"picture\">\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" role=\"img\" aria-label=\"lineage graph\">\n";
  // The arrowhead is defined once. refX 10 puts its tip at the end of the path, on the target
  // box's top edge.
  out += "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
         "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#80868b\"/></marker></defs>\n<g class=\"edges\">\n";
  for (const GraphEdge& e : g.edges) {
    // Each edge runs from the bottom centre of its source box to the top centre of its target box.
    // Edges are drawn before the boxes so that the boxes cover line ends.
    const double x1 = at[e.from].x + kNodeWidth / 2, y1 = at[e.from].y + kNodeHeight;
    const double x2 = at[e.to].x + kNodeWidth / 2, y2 = at[e.to].y;
    // Both control points sit at the vertical midpoint, so the curve leaves and enters vertically.
    // A source at (382, 24) and a target at (382, 160) give (547, 90) to (547, 160) with mid 125.
    const double mid = (y1 + y2) / 2;
    out += "<path class=\"edge\" d=\"M" + number(x1) + "," + number(y1) + " C" + number(x1) + "," + number(mid) + " " +
           number(x2) + "," + number(mid) + " " + number(x2) + "," + number(y2) + "\" marker-end=\"url(#arrow)\"/>";
    // The label sits 4 units right of the horizontal midpoint, at the curve's mid height.
    out += "<text class=\"edge-label\" x=\"" + number((x1 + x2) / 2 + 4) + "\" y=\"" + number(mid) + "\">" +
           std::string(e.label) + "</text>\n";
  }
  out += "</g>\n<g class=\"nodes\">\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    const std::string marks = marks_text(n);
    std::string classes = "node " + kind_class(n.kind);
    // A retracted node carries both classes, so the CSS applies the marked stroke and also the
    // dash.
    if (marked(n)) classes += " marked";
    if (n.retracted) classes += " retracted";
    const double x = at[i].x, y = at[i].y;
    // The SVG <title> supplies hover text: the full hex id, followed by the marks when there are
    // any.
    out += "<g class=\"" + classes + "\" id=\"" + node_name(i) + "\"><title>" + crypto::to_lower_hex(n.id) +
           (marks.empty() ? "" : " (" + marks + ")") + "</title>";
    out += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(kNodeWidth) + "\" height=\"" +
           number(kNodeHeight) + "\" rx=\"8\" fill=\"" + std::string(fill_of(n.kind)) + "\"/>";
    out += "<text x=\"" + number(x + 10) + "\" y=\"" + number(y + 18) + "\"><tspan class=\"title\">" + html_text(n.title) +
           "</tspan>";
    out += "<tspan x=\"" + number(x + 10) + "\" dy=\"17\">" + html_text(n.detail) + "</tspan>";
    if (!marks.empty()) out += "<tspan class=\"marks\" x=\"" + number(x + 10) + "\" dy=\"17\">" + marks + "</tspan>";
    out += "</text></g>\n";
  }
  out += "</g>\n</svg>\n</div>\n";

  // The table lists every node in graph order, with its full hex id.
  out += "<table>\n<thead><tr><th>record</th><th>says</th><th>marks</th><th>id</th></tr></thead>\n<tbody>\n";
  for (const GraphNode& n : g.nodes) {
    out += "<tr><td>" + html_text(n.title) + "</td><td>" + html_text(n.detail) + "</td><td class=\"marks\">" +
           marks_text(n) + "</td><td class=\"id\">" + crypto::to_lower_hex(n.id) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace quillmar::queries

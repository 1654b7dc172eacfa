#include "cli/lineage/lineage_drawing.h"

#include <algorithm>
#include <vector>

#include "core/crypto/digest.h"

namespace quillmar::cli::lineage {
namespace {

using model::RecordKind;

// One fill per kind, the same in every format, so that a reader of one picture reads the others.
std::string_view fill_of(RecordKind kind) {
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
constexpr std::string_view kPlainStroke = "#5f6368";

bool marked(const GraphNode& n) { return n.retracted || n.tainted || n.compromised || n.unsound; }

std::string node_name(size_t i) { return "n" + std::to_string(i); }

// ---- DOT ----

// A DOT double-quoted string: quotes and backslashes escaped, so that nothing a record says is read
// as one of DOT's own escapes.
std::string dot_quoted(std::string_view s) {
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

std::string kind_class(RecordKind kind) {
  std::string s(model::name(kind));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "kind-" + s;
}

}  // namespace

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
  std::string out =
      "digraph lineage {\n"
      "  rankdir=TB;\n"
      "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=11, color=\"" +
      std::string(kPlainStroke) +
      "\"];\n"
      "  edge [fontname=\"Helvetica\", fontsize=9, color=\"#80868b\", fontcolor=\"#5f6368\"];\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    std::string label = n.title;
    if (!n.detail.empty()) label += "\n" + n.detail;
    const std::string marks = marks_text(n);
    if (!marks.empty()) label += "\n[" + marks + "]";
    // The label's line breaks become DOT's "\n" escape once the rest is quoted.
    std::string quoted = dot_quoted(label);
    for (size_t at = quoted.find('\n'); at != std::string::npos; at = quoted.find('\n', at + 2)) quoted.replace(at, 1, "\\n");
    out += "  " + node_name(i) + " [label=" + quoted + ", fillcolor=\"" + std::string(fill_of(n.kind)) +
           "\", tooltip=\"" + crypto::to_lower_hex(n.id) + "\"";
    if (marked(n)) {
      out += ", color=\"" + std::string(kMarkedStroke) + "\", penwidth=2.5";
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
  std::string out = "flowchart TB\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    std::string label = mermaid_text(n.title);
    if (!n.detail.empty()) label += "<br/>" + mermaid_text(n.detail);
    const std::string marks = marks_text(n);
    if (!marks.empty()) label += "<br/>[" + marks + "]";
    out += "  " + node_name(i) + "[\"" + label + "\"]\n";
  }
  for (const GraphEdge& e : g.edges) {
    out += "  " + node_name(e.from) + " -->|" + std::string(e.label) + "| " + node_name(e.to) + "\n";
  }
  for (RecordKind kind : {RecordKind::Request, RecordKind::Requirement, RecordKind::Candidate, RecordKind::Evaluation,
                          RecordKind::Selection}) {
    out += "  classDef " + kind_class(kind) + " fill:" + std::string(fill_of(kind)) + ",stroke:" +
           std::string(kPlainStroke) + "\n";
  }
  out += "  classDef marked stroke:" + std::string(kMarkedStroke) + ",stroke-width:3px\n";
  out += "  classDef retracted stroke:" + std::string(kMarkedStroke) + ",stroke-width:3px,stroke-dasharray:6 4\n";
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    // A later class overrides an earlier one's stroke: the mark wins over the kind.
    out += "  class " + node_name(i) + " " + kind_class(n.kind);
    if (n.retracted) {
      out += ",retracted";
    } else if (marked(n)) {
      out += ",marked";
    }
    out += "\n";
  }
  return out;
}

}  // namespace quillmar::cli::lineage

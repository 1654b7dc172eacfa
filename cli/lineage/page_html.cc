/*
 * Builds one self-contained lineage HTML page: lineage_page_html lays the graph out, then writes
 * the head with the inline sheet and per-kind fills, the report summary, the run view, the toolbar
 * and legend, the SVG drawing, a JSON data block and the inline script. SVG nodes and JSON nodes
 * are both written in page.nodes order, and edges carry node indexes, which is how the script
 * pairs drawing and data. Record text goes through html_text for markup or script_json_string for
 * the JSON block, and both first replace bytes that are not UTF-8. JsonOut tracks only whether a
 * comma is due, so callers must balance open and close themselves.
 */
#include "cli/lineage/page_html.h"

#include <cstdio>

#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/model/payload.h"
#include "cli/lineage/lineage_graph.h"
#include "cli/lineage/page_assets.h"
#include "cli/lineage/run_view.h"

namespace quillmar::cli::lineage {
namespace {

using model::RecordKind;

// Default sizes shared by page_layout, by the boxes write_svg draws and by the box size write_data
// sends to the script, so all three agree.
constexpr LayoutSizes kSizes{};
// Characters a box line holds before the page cuts it (the script cuts again by measured width).
constexpr size_t kSaysLength = 40;
// The state line is drawn in the 11px .state font, smaller than the 12px of the says line.
constexpr size_t kStateLength = 44;

// ---- kinds and edges, as the legend and the drawing show them ----

struct KindStyle {
  RecordKind kind;
  std::string_view fill;
};
// The five lineage kinds keep the fills of the DOT and Mermaid pictures; run records share one.
constexpr std::string_view kRunFill = "#d5eeee";
// Also drives the legend, where every entry with kRunFill is skipped and a single run records
// entry is added. lineage_page_html writes one .kind-* rect fill rule per entry, so a kind missing
// here gets no fill rule.
constexpr KindStyle kKindStyles[] = {
    {RecordKind::Request, "#dbe7fb"},     {RecordKind::Requirement, "#e9defa"}, {RecordKind::Candidate, "#daf2dd"},
    {RecordKind::Evaluation, "#fbf1cf"},  {RecordKind::Selection, "#fde2c8"},   {RecordKind::Retraction, "#f8d3d1"},
    {RecordKind::Verdict, "#eeeeee"},     {RecordKind::Action, kRunFill},       {RecordKind::Response, kRunFill},
    {RecordKind::Result, kRunFill},       {RecordKind::Summary, kRunFill},      {RecordKind::Approval, kRunFill},
    {RecordKind::Capability, kRunFill},   {RecordKind::Usage, kRunFill},        {RecordKind::Refusal, kRunFill},
    {RecordKind::Plan, kRunFill},
};

// Builds the CSS class for a kind by lower-casing its name byte by byte in ASCII; a name Request
// would give kind-request.
std::string kind_class(RecordKind kind) {
  std::string s(model::name(kind));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "kind-" + s;
}

struct EdgeStyle {
  std::string_view css;     // class suffix and marker name
  std::string_view colour;  // of the arrow head
  std::string_view legend;
};
// The order here sets both the legend order and the order of the marker defs. hl has no legend
// text, so write_legend skips it, but its marker m-hl is still drawn for .edge.hl. The colours are
// those of the arrow heads and match the sheet's stroke for each c-* class.
constexpr EdgeStyle kEdgeStyles[] = {
    {"lineage", "#5c7cba", "lineage (proposal, anchor, parent, derivation, refines, requirement)"},
    {"chose", "#2e7d32", "chose"},
    {"considered", "#9aa0a6", "considered"},
    {"evidence", "#c79100", "evaluates, uses"},
    {"retracts", "#c62828", "retracts"},
    {"replaces", "#8e24aa", "reaffirms, replaces"},
    {"other", "#9aa0a6", "other refs"},
    {"hl", "#1a73e8", ""},
};

std::string_view edge_style(std::string_view label) {
  for (std::string_view l : {"proposal", "anchor", "parent", "derivation", "refines", "requirement"}) {
    if (label == l) return "lineage";
  }
  if (label == "chose" || label == "considered" || label == "retracts") return label;
  if (label == "evaluation" || label == "against" || label == "uses") return "evidence";
  if (label == "reaffirms" || label == "replaces") return "replaces";
  return "other";
}

// ---- text ----

std::string number(double x) {
  // One decimal keeps coordinates short; for example, 12.345 is written as 12.3.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

// Falls back to the lower-case hex of the id when model::schema_name has no name for it.
std::string schema_text(const Digest32& id) {
  const auto name = model::schema_name(id);
  return name ? std::string(*name) : "unknown schema " + crypto::to_lower_hex(id);
}

// The third line of a box: why replay stopped here, the rejection, the marks, or who said it when.
std::string state_line(const PageNode& n, const model::Record& r) {
  // The checks run in priority order, so a stopped record shows only its stop reason even when it
  // is also rejected or marked.
  if (!n.stopped.empty()) return n.stopped;
  if (n.decision != Decision::Accepted) return decision_text(n);
  const std::string marks = marks_text(n);
  if (!marks.empty()) return marks;
  return r.author.id + " \u00b7 time " + std::to_string(r.time);
}

// ---- the script's data ----

class JsonOut {
 public:
  // Appends to the caller's string, which must outlive the writer. fresh_ is true right after an
  // opening bracket or a key, so the next value gets no comma, and every other value is preceded
  // by one. For example, open('['), raw("1"), raw("2"), close(']') gives [1,2].
  explicit JsonOut(std::string& out) : out_(out) {}
  // A value must follow a key with no comma in between, so fresh_ is set again.
  JsonOut& key(std::string_view k) {
    comma();
    out_ += script_json_string(k);
    out_ += ':';
    fresh_ = true;
    return *this;
  }
  JsonOut& str(std::string_view v) {
    comma();
    out_ += script_json_string(v);
    return *this;
  }
  JsonOut& raw(std::string_view v) {
    comma();
    out_ += v;
    return *this;
  }
  JsonOut& open(char c) {
    comma();
    out_ += c;
    fresh_ = true;
    return *this;
  }
  // Writes no comma of its own; clearing fresh_ makes the next sibling start with a comma.
  JsonOut& close(char c) {
    out_ += c;
    fresh_ = false;
    return *this;
  }

 private:
  void comma() {
    if (!fresh_) out_ += ',';
    fresh_ = false;
  }
  std::string& out_;
  bool fresh_ = true;
};

// Writes the object the script reads as data: width, height, box, vouched, and for each node the
// fields that showDetails and the search use, plus at, the top-left corner of its box. Nodes go in
// page.nodes index order, as in write_svg, and layout.at needs one entry per node.
void write_data(std::string& out, const LineagePage& page, const Layout& layout) {
  JsonOut j(out);
  j.open('{');
  j.key("width").raw(number(layout.width)).key("height").raw(number(layout.height));
  j.key("box").open('[').raw(number(kSizes.box_width)).raw(number(kSizes.box_height)).close(']');
  // Only an Invalid report counts as not vouched, and the script then adds a note to each verdict
  // it shows.
  j.key("vouched").raw(page.report.status == receipt::ReportStatus::Invalid ? "false" : "true");
  j.key("nodes").open('[');
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const PageNode& n = page.nodes[i];
    const model::Record& r = page.records[n.position];
    // bytes is taken from this raw view, so it counts the stored size even where
    // script_json_string later replaces invalid bytes.
    const std::string_view data(reinterpret_cast<const char*>(r.data.data()), r.data.size());
    j.open('{');
    j.key("id").str(crypto::to_lower_hex(r.id));
    j.key("kind").str(model::name(r.kind));
    j.key("author").str(r.author.id);
    j.key("role").str(model::name(r.author.type));
    j.key("time").raw(std::to_string(r.time));
    // Present only when a verdict record exists for the node.
    if (n.verdict_position) j.key("verdict_time").raw(std::to_string(page.records[*n.verdict_position].time));
    j.key("decision").str(decision_text(n));
    j.key("marks").str(marks_text(n));
    j.key("stopped").str(n.stopped);
    j.key("evidence").str(model::name(r.evidence));
    j.key("schema").str(schema_text(r.schema));
    j.key("signature").str(n.signature);
    if (r.author.signature) j.key("key").str(r.author.signature->key_id);
    j.key("says").str(n.says);
    j.key("payload").str(data);
    j.key("bytes").raw(std::to_string(data.size()));
    // The UTF-8 note takes precedence over the schema note, so at most one note is written per
    // node.
    if (!is_utf8(data)) {
      j.key("note").str("The payload is not UTF-8 text: bytes that begin no character are shown as \u201c\uFFFD\u201d.");
    } else if (!n.payload_reads) {
      j.key("note").str("The payload does not read under its schema.");
    }
    // Each ref becomes a pair of type name and target hex; the script links the ref when the
    // target hex is the id of a drawn node.
    j.key("refs").open('[');
    for (const model::Ref& ref : r.refs) {
      j.open('[').str(model::name(ref.type)).str(crypto::to_lower_hex(ref.target)).close(']');
    }
    j.close(']');
    j.key("at").open('[').raw(number(layout.at[i].x)).raw(number(layout.at[i].y)).close(']');
    j.close('}');
  }
  j.close(']');
  j.close('}');
}

// ---- the page ----

void write_report(std::string& out, const LineagePage& page) {
  // Stray verdicts, which are IsVerdict nodes, are left out of the subject counts, and unjudged
  // counts both NoVerdict and UnreadableVerdict. The lower-cased status sets a status-<name> class
  // on the list, which the sheet colours for clean, tainted and invalid.
  const receipt::Report& rep = page.report;
  size_t subjects = 0, accepted = 0, rejected = 0, unjudged = 0;
  for (const PageNode& n : page.nodes) {
    if (n.decision == Decision::IsVerdict) continue;
    ++subjects;
    accepted += n.decision == Decision::Accepted;
    rejected += n.decision == Decision::Rejected;
    unjudged += n.decision == Decision::NoVerdict || n.decision == Decision::UnreadableVerdict;
  }
  const std::string status(json::name(rep.status));
  std::string lower = status;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string upper = status;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const auto field = [&](std::string_view name, const std::string& value_html, std::string_view cls = {}) {
    out += "<div><dt>" + std::string(name) + "</dt><dd" + (cls.empty() ? "" : " class=\"" + std::string(cls) + "\"") + ">" +
           value_html + "</dd></div>\n";
  };
  out += "<dl class=\"report status-" + lower + "\" id=\"report\">\n";
  field("status", "<span class=\"status\">" + upper + "</span>");
  if (rep.problem) field("problem", html_text(*rep.problem), "why");
  if (rep.reason) {
    std::string why(json::name(*rep.reason));
    // The stopping record is given 1-based: with 3 of 10 records checked, the text reads record 4
    // of 10.
    if (rep.checked_records < rep.record_count) {
      why += " (replay stopped at record " + std::to_string(rep.checked_records + 1) + " of " +
             std::to_string(rep.record_count) + ")";
    }
    field("reject reason", html_text(why), "why");
  }
  // Totals come from page.records, while the breakdown comes from nodes. For example, 12 records,
  // 9 subjects and 1 stray verdict give "12: 9 subjects (7 accepted, 1 rejected, 1 without a
  // verdict that reads), 1 stray verdicts".
  std::string counts = std::to_string(page.records.size()) + ": " + std::to_string(subjects) + " subjects (" +
                       std::to_string(accepted) + " accepted, " + std::to_string(rejected) + " rejected";
  if (unjudged > 0) counts += ", " + std::to_string(unjudged) + " without a verdict that reads";
  counts += ")";
  if (subjects < page.nodes.size()) counts += ", " + std::to_string(page.nodes.size() - subjects) + " stray verdicts";
  field("records", counts);
  field("checked", std::to_string(rep.checked_records) + ", last time " + std::to_string(rep.last_time));
  field("retracted", std::to_string(rep.retracted.size()));
  field("tainted", std::to_string(rep.tainted.size()));
  field("compromised", std::to_string(rep.standing.compromised.size()));
  field("unsound", std::to_string(rep.standing.unsound.size()));
  field("spec version", rep.spec_version.empty() ? "none" : html_text(rep.spec_version));
  field("head hash", crypto::to_lower_hex(rep.head_hash), "hash");
  field("rules hash", crypto::to_lower_hex(rep.rules_hash), "hash");
  out += "</dl>\n";
  // Each profile's heading line as the report's text has it, and the whole text a click away.
  const std::string text = receipt::render_text(rep);
  std::string profiles;
  // Scans the report text line by line; when there is no final newline, the last line ends at the
  // end of the text.
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.starts_with("profile ")) profiles += "<li>" + html_text(line) + "</li>";
  }
  if (!profiles.empty()) out += "<ul class=\"profiles\">" + profiles + "</ul>\n";
  out += "<details class=\"full-report\"><summary>the report as text</summary><pre>" + html_text(text) +
         "</pre></details>\n";
}

// Gives the lineage kinds one entry each, folds every kind with the run fill into a single run
// records entry, then lists the node states and every edge style that has legend text.
void write_legend(std::string& out) {
  out += "<ul class=\"legend\">\n";
  for (const KindStyle& k : kKindStyles) {
    if (k.fill == kRunFill) continue;
    out += "<li><span class=\"swatch\" style=\"background:" + std::string(k.fill) + "\"></span>" +
           std::string(model::name(k.kind)) + "</li>";
  }
  out += "<li><span class=\"swatch\" style=\"background:" + std::string(kRunFill) + "\"></span>run records</li>";
  out += "<li><span class=\"swatch rejected\"></span>rejected</li>";
  out += "<li><span class=\"swatch marked\"></span>tainted, compromised or unsound</li>";
  out += "<li><span class=\"swatch retracted\"></span>retracted</li>";
  out += "<li><span class=\"swatch stopped\"></span>where replay stopped</li>\n";
  for (const EdgeStyle& e : kEdgeStyles) {
    if (e.legend.empty()) continue;
    out += "<li><span class=\"line c-" + std::string(e.css) + "\"></span>" + std::string(e.legend) + "</li>";
  }
  out += "\n</ul>\n";
}

// A marker is emitted for every edge style, hl included, with the id m-<css> that the sheet's
// marker-end urls name.
void write_svg(std::string& out, const LineagePage& page, const Layout& layout) {
  const double bw = kSizes.box_width, bh = kSizes.box_height;
  out += "<svg id=\"graph\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"lineage drawing of " +
         std::to_string(page.nodes.size()) + " records\">\n<defs>";
  for (const EdgeStyle& e : kEdgeStyles) {
    out += "<marker id=\"m-" + std::string(e.css) +
           "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" orient=\"auto\">"
           "<path d=\"M0,0 L10,5 L0,10 z\" fill=\"" + std::string(e.colour) + "\"/></marker>";
  }
  // Text never leaves its box, whatever its letters: boxes do not overlap, so neither do labels.
  out += "<clipPath id=\"label-room\"><rect x=\"0\" y=\"0\" width=\"" + number(bw - 6) + "\" height=\"" + number(bh) +
         "\"/></clipPath></defs>\n<g id=\"viewport\">\n<g class=\"edges\">\n";
  // Edges first: everything drawn later lies above them.
  for (const PageEdge& e : page.edges) {
    const LayoutBox a = layout.at[e.from], b = layout.at[e.to];
    // Each edge runs from the bottom middle of its source box to the top middle of its target.
    // bend is at least 30, so edges to a box on the same or a higher row still curve. For example,
    // with y1 100 and y2 260, bend is 80 and both control points lie at 180.
    const double x1 = a.x + bw / 2, y1 = a.y + bh, x2 = b.x + bw / 2, y2 = b.y;
    const double bend = std::max(30.0, (y2 - y1) / 2);
    out += "<path class=\"edge c-" + std::string(edge_style(e.label)) + "\" data-from=\"" + std::to_string(e.from) +
           "\" data-to=\"" + std::to_string(e.to) + "\" data-label=\"" + html_text(e.label) + "\" d=\"M" + number(x1) +
           "," + number(y1) + " C" + number(x1) + "," + number(y1 + bend) + " " + number(x2) + "," + number(y2 - bend) +
           " " + number(x2) + "," + number(y2) + "\"/>\n";
  }
  out += "</g>\n<g class=\"nodes\">\n";
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const PageNode& n = page.nodes[i];
    const model::Record& r = page.records[n.position];
    const std::string hex = crypto::to_lower_hex(r.id);
    // These classes are the ones the sheet styles: marked covers tainted, compromised, unsound and
    // retracted, and retracted also adds a dashed outline.
    std::string classes = "node " + kind_class(r.kind);
    if (n.decision == Decision::Rejected) classes += " rejected";
    if (n.tainted || n.compromised || n.unsound || n.retracted) classes += " marked";
    if (n.retracted) classes += " retracted";
    if (!n.stopped.empty()) classes += " stopped";
    out += "<g class=\"" + classes + "\" data-record-id=\"" + hex + "\" transform=\"translate(" + number(layout.at[i].x) +
           " " + number(layout.at[i].y) + ")\"><title>" + hex + " (" + html_text(decision_text(n)) + ")</title>";
    // The labels sit in a group clipped to label-room, which is 6 units narrower than the box.
    out += "<rect width=\"" + number(bw) + "\" height=\"" + number(bh) + "\" rx=\"7\"/><g clip-path=\"url(#label-room)\">";
    out += "<text class=\"title\" x=\"10\" y=\"18\">" + std::string(model::name(r.kind)) + " " + hex.substr(0, 8) + "</text>";
    out += "<text class=\"says\" x=\"10\" y=\"35\">" + html_text(one_line(n.says, kSaysLength)) + "</text>";
    out += "<text class=\"state\" x=\"10\" y=\"51\">" + html_text(one_line(state_line(n, r), kStateLength)) + "</text>";
    out += "</g></g>\n";
  }
  out += "</g>\n</g>\n</svg>\n";
}

}  // namespace

// Escapes the five markup characters, so the result can go into element text and into double- or
// single-quoted attributes. Invalid UTF-8 is turned into U+FFFD first, and NUL also becomes
// U+FFFD.
std::string html_text(std::string_view raw) {
  const std::string s = valid_utf8(raw);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;  // HTML has no NUL character
      default: out += c;
    }
  }
  return out;
}

// Returns the input as it is when it is valid. Otherwise it walks the input with decode_utf8,
// writing U+FFFD for each step that decodes to a negative code and copying valid characters byte
// for byte. The loop advances by c.length, so it depends on decode_utf8 returning a length of at
// least 1.
std::string valid_utf8(std::string_view s) {
  if (is_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t at = 0; at < s.size();) {
    const Utf8Char c = decode_utf8(s, at);
    if (c.code < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

std::string script_json_string(std::string_view raw) {
  const std::string s = valid_utf8(raw);
  std::string out = "\"";
  out.reserve(s.size() + 2);
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '<':
      case '>':
      case '&': escape(c); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          escape(c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          escape(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Passes only the node count and the edge index pairs to layered_layout; the at of the result is
// indexed like page.nodes.
Layout page_layout(const LineagePage& page) {
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  edges.reserve(page.edges.size());
  for (const PageEdge& e : page.edges) edges.emplace_back(e.from, e.to);
  return layered_layout(page.nodes.size(), edges, kSizes);
}

// Reserves about 1600 bytes per node as a size guess. The script tag comes last, so the SVG, the
// details aside and the JSON data all exist by the time it runs.
std::string lineage_page_html(const LineagePage& page, std::string_view source) {
  const Layout layout = page_layout(page);
  const std::string title = "Lineage of " + html_text(source);
  std::string out;
  out.reserve(4096 + page.nodes.size() * 1600);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + title + "</title>\n<style>";
  out += kPageStyle;
  // One fill rule per kind, appended after kPageStyle so that it follows the sheet's generic .node
  // rect rules.
  for (const KindStyle& k : kKindStyles) out += "." + kind_class(k.kind) + " rect { fill: " + std::string(k.fill) + "; }\n";
  out += "</style>\n</head>\n<body>\n<header>\n<h1>" + title + "</h1>\n";
  write_report(out, page);
  write_run_view(out, page);
  out += "</header>\n<nav class=\"tools\">\n";
  out += "<input type=\"search\" id=\"search\" placeholder=\"search: id prefix or text\" aria-label=\"search records by id "
         "prefix or text\" autocomplete=\"off\" spellcheck=\"false\">\n<span id=\"search-count\" aria-live=\"polite\"></span>\n";
  out += "<button type=\"button\" id=\"fit\">fit</button><button type=\"button\" id=\"zoom-in\" aria-label=\"zoom in\">+"
         "</button><button type=\"button\" id=\"zoom-out\" aria-label=\"zoom out\">\u2212</button>\n";
  write_legend(out);
  out += "</nav>\n<noscript><p>Zoom, pan, search and details need JavaScript.</p></noscript>\n<main>\n";
  write_svg(out, page, layout);
  out += "<aside id=\"details\" hidden aria-label=\"record details\"></aside>\n</main>\n";
  out += "<script type=\"application/json\" id=\"page-data\">";
  write_data(out, page, layout);
  out += "</script>\n<script>";
  out += kPageScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace quillmar::cli::lineage

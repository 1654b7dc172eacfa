/*
 * Builds the run view in two steps. run_sections walks page.nodes once, in order, and skips
 * verdict nodes. Each Request opens a section, and Actions, Results, Responses and Refusals are
 * attached to sections through two maps filled along the way: request id to section, and action id
 * to section and row. write_run_view renders each section as an HTML table inside one collapsible
 * block. Lookups only see entries made earlier in the walk, so a run record that comes before its
 * Request or Action is dropped.
 */
#include "cli/lineage/run_view.h"

#include <cstdio>
#include <unordered_map>

#include "core/base/id_hash.h"
#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/json/json_reader.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "cli/lineage/page_html.h"
#include "cli/lineage/record_says.h"

namespace quillmar::cli::lineage {
namespace {

using model::RecordKind;

// Reads what a Result's output reports of a call, when the output is a JSON object.
void read_output(const std::string& output, RunRow& row) {
  // Only text starting with '{' can be a JSON object, so anything else returns without parsing and
  // leaves the row's figures as they are.
  if (output.empty() || output.front() != '{') return;
  auto parsed = json::parse_json(output);
  if (!parsed || parsed->type() != json::JsonValue::Type::Object) return;
  // Accepts an unsigned integer or a double; any other type, or a missing key, yields nothing.
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const json::JsonValue* v = parsed->find(key);
    if (v == nullptr) return std::nullopt;
    if (v->type() == json::JsonValue::Type::UInt) return static_cast<double>(v->as_uint());
    if (v->type() == json::JsonValue::Type::Double) return v->as_double();
    return std::nullopt;
  };
  // Token counts must be unsigned integers: a value such as 12.0 yields nothing.
  const auto count = [&](std::string_view key) -> std::optional<uint64_t> {
    const json::JsonValue* v = parsed->find(key);
    if (v == nullptr || v->type() != json::JsonValue::Type::UInt) return std::nullopt;
    return v->as_uint();
  };
  // All three fields are assigned, so when a later Result replaces an earlier one, a key its
  // output lacks clears the earlier figure.
  row.duration_ms = number("duration_ms");
  row.input_tokens = count("input_tokens");
  row.output_tokens = count("output_tokens");
}

std::string call_text(const std::string& action_class) {
  // The prefix is cut off by its length ("model:" is 6 characters, "handoff:" is 8), e.g.
  // "handoff:planner" becomes "handoff to planner".
  if (action_class.starts_with("model:")) return "model call " + action_class.substr(6);
  if (action_class.starts_with("handoff:")) return "handoff to " + action_class.substr(8);
  return "tool call " + action_class;
}

// Twelve hex digits here, longer than short_hex's default of eight.
std::string short_id(const Digest32& id) { return crypto::to_lower_hex(id).substr(0, 12); }

RunRow plain_row(size_t node, std::string what) {
  RunRow row;
  row.node = node;
  row.what = std::move(what);
  return row;
}

std::string milliseconds(double ms) {
  char buf[32];
  // Precision shrinks as the value grows: 3.456 gives "3.46 ms", 42.37 gives "42.4 ms", and 1234.4
  // gives "1234 ms".
  std::snprintf(buf, sizeof buf, ms < 10 ? "%.2f ms" : ms < 100 ? "%.1f ms" : "%.0f ms", ms);
  return buf;
}

}  // namespace

std::vector<RunSection> run_sections(const LineagePage& page) {
  std::vector<RunSection> sections;
  std::unordered_map<Digest32, size_t, IdHash> section_of_request;  // request id -> section
  std::unordered_map<Digest32, std::pair<size_t, size_t>, IdHash> row_of_action;  // -> (section, row)
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const PageNode& node = page.nodes[i];
    // Verdict nodes never become rows or sections.
    if (node.decision == Decision::IsVerdict) continue;
    const model::Record& r = page.records[node.position];
    if (r.kind == RecordKind::Request) {
      section_of_request.emplace(r.id, sections.size());
      sections.push_back(RunSection{i, {}});
      continue;
    }
    // Only these four kinds can become run rows; every other kind is passed over.
    if (r.kind != RecordKind::Action && r.kind != RecordKind::Result && r.kind != RecordKind::Response &&
        r.kind != RecordKind::Refusal) {
      continue;
    }
    auto payload = payload_of(r);
    if (!payload) continue;
    // Dispatch goes by the payload's type as read, not by the record's kind.
    if (const auto* a = std::get_if<model::ActionData>(&*payload)) {
      auto s = section_of_request.find(a->request_id);
      // An Action whose Request has not appeared earlier on the page is dropped.
      if (s == section_of_request.end()) continue;
      RunRow row;
      row.node = i;
      row.what = call_text(a->action_class);
      // The row index is taken before the push, so it is exactly the new row's position.
      row_of_action[r.id] = {s->second, sections[s->second].rows.size()};
      sections[s->second].rows.push_back(std::move(row));
    } else if (const auto* res = std::get_if<model::ResultData>(&*payload)) {
      auto at = row_of_action.find(res->action_id);
      if (at == row_of_action.end()) continue;
      RunRow& row = sections[at->second.first].rows[at->second.second];
      // Once an Accepted Result is attached, later Results for that Action are ignored; otherwise
      // each later Result replaces the earlier one. E.g. rejected A, then accepted B, then C: B
      // stays.
      if (row.result_node && page.nodes[*row.result_node].decision == Decision::Accepted) continue;
      row.result_node = i;
      row.status = std::string(json::name(res->status));
      read_output(res->output, row);
    } else if (const auto* resp = std::get_if<model::ResponseData>(&*payload)) {
      auto s = section_of_request.find(resp->request_id);
      if (s == section_of_request.end()) continue;
      sections[s->second].rows.push_back(plain_row(i, resp->closes_request ? "response, closing" : "response"));
    } else if (const auto* ref = std::get_if<model::RefusalData>(&*payload)) {
      // The target is tried first as a Request, then as an Action. A refusal of an Action is
      // appended at the end of that Action's section, not beside its row.
      if (auto s = section_of_request.find(ref->target_id); s != section_of_request.end()) {
        sections[s->second].rows.push_back(plain_row(i, "refusal of the request"));
      } else if (auto at = row_of_action.find(ref->target_id); at != row_of_action.end()) {
        sections[at->second.first].rows.push_back(plain_row(i, "refusal of action " + short_id(ref->target_id)));
      }
    }
  }
  return sections;
}

void write_run_view(std::string& out, const LineagePage& page) {
  const std::vector<RunSection> sections = run_sections(page);
  // With no Request on the page, nothing at all is written.
  if (sections.empty()) return;
  out += "<details class=\"runs\" id=\"runs\"><summary>runs: " + std::to_string(sections.size()) +
         (sections.size() == 1 ? " request" : " requests") + "</summary>\n";
  for (const RunSection& section : sections) {
    const PageNode& request = page.nodes[section.request_node];
    const model::Record& r = page.records[request.position];
    // data-run-id carries the full hex id while the heading shows 12 digits. Free text goes
    // through html_text; hex and numbers need no escaping.
    out += "<section class=\"run\" data-run-id=\"" + crypto::to_lower_hex(r.id) + "\"><h2>request " +
           short_id(r.id) + " by " + html_text(r.author.id) + ": " + html_text(request.says) + " <small>(" +
           html_text(decision_text(request)) + ")</small></h2>\n";
    if (section.rows.empty()) {
      out += "<p class=\"none\">no run records</p></section>\n";
      continue;
    }
    out += "<table><thead><tr><th>time</th><th>record</th><th>by</th><th>verdict</th><th>result</th>"
           "<th>duration</th><th>tokens in / out</th></tr></thead><tbody>\n";
    for (const RunRow& row : section.rows) {
      const PageNode& node = page.nodes[row.node];
      const model::Record& rec = page.records[node.position];
      const bool rejected = node.decision == Decision::Rejected;
      out += "<tr data-run-id=\"" + crypto::to_lower_hex(rec.id) + "\"" + (rejected ? " class=\"rejected\"" : "") + ">";
      out += "<td>" + std::to_string(rec.time) + "</td>";
      out += "<td>" + html_text(row.what) + "</td>";
      out += "<td>" + html_text(rec.author.id) + "</td>";
      out += "<td>" + html_text(decision_text(node)) + "</td>";
      std::string result = row.status;
      // The Result's own decision is shown only when it is not Accepted.
      if (row.result_node && page.nodes[*row.result_node].decision != Decision::Accepted) {
        result += " (" + decision_text(page.nodes[*row.result_node]) + ")";
      }
      // An Action without a Result reads "open", unless the Action itself was rejected, in which
      // case the cell is left empty.
      if (row.status.empty() && rec.kind == RecordKind::Action) result = rejected ? "" : "open";
      out += "<td>" + html_text(result) + "</td>";
      out += "<td>" + (row.duration_ms ? milliseconds(*row.duration_ms) : std::string()) + "</td>";
      out += "<td>";
      // The cell is filled if either count was reported, with "?" for the missing one, e.g. "120 /
      // ?".
      if (row.input_tokens || row.output_tokens) {
        out += (row.input_tokens ? std::to_string(*row.input_tokens) : std::string("?")) + " / " +
               (row.output_tokens ? std::to_string(*row.output_tokens) : std::string("?"));
      }
      out += "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";
  }
  out += "</details>\n";
}

}  // namespace quillmar::cli::lineage

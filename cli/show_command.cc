// quillmar show FILE: a receipt for a person to read without writing code. The report of the receipt
// first (its status and hashes), then one line per subject record with the Verdict that judged it
// folded in and what the record says; `--json` gives every record whole, one JSON object a line.
#include <algorithm>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/lineage/lineage_page.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/json/enum_names.h"
#include "core/json/json_reader.h"
#include "core/model/enums.h"
#include "core/model/schema.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

using lineage::Decision;
using lineage::LineagePage;
using lineage::PageNode;

// Indexed by the numeric value of ReportStatus in header(), so this order must follow that enum's
// order.
constexpr std::string_view kStatusNames[] = {"clean", "tainted", "invalid"};

// Labels padded so that values line up, as in the report's own text.
struct Look {
  // nullopt means lines are never cut, because render() then treats the room as unlimited.
  std::optional<size_t> width;
  bool paint = false;
};

// Labels are padded to at least 15 bytes and always keep at least one space before the value.
// "status:" (7) gets 8 spaces, and "reject reason:" (14) gets 1.
void header_line(std::string& text, std::string_view label, std::string_view value, Colour colour, const Look& look) {
  ColouredLine line;
  std::string padded(label);
  padded.resize(std::max<size_t>(padded.size() + 1, 15), ' ');
  line.add(padded).add(value, colour);
  text.append(line.render(look.width, look.paint)).push_back('\n');
}

// The status colour is green for Clean, yellow for Tainted and red otherwise. The problem text is
// bounded to 512 through excerpt.
std::string header(const receipt::Report& report, size_t records, size_t subjects, const Look& look) {
  std::string text;
  const auto status = static_cast<size_t>(report.status);
  const Colour status_colour = report.status == receipt::ReportStatus::Clean     ? Colour::Green
                               : report.status == receipt::ReportStatus::Tainted ? Colour::Yellow
                                                                                  : Colour::Red;
  header_line(text, "status:", kStatusNames[status], status_colour, look);
  if (report.problem) header_line(text, "problem:", excerpt(*report.problem, 512), Colour::Red, look);
  if (report.reason) header_line(text, "reject reason:", json::name(*report.reason), Colour::Red, look);
  header_line(text, "head hash:", crypto::to_lower_hex(report.head_hash), Colour::None, look);
  header_line(text, "rules hash:", crypto::to_lower_hex(report.rules_hash), Colour::None, look);
  // Gives "records: 5 (2 subjects)". records counts every record, Verdicts included, while
  // subjects counts only the page's nodes.
  header_line(text, "records:",
              std::to_string(records) + " (" + std::to_string(subjects) + (subjects == 1 ? " subject)" : " subjects)"),
              Colour::None, look);
  return text;
}

std::string author_text(const model::Record& r) {
  return excerpt(r.author.id, 32) + " (" + std::string(model::name(r.author.type)) + ")";
}

// The verdict column: the decision and the marks the report gives the record.
std::string verdict_text(const PageNode& n) {
  std::string text = lineage::decision_text(n);
  if (const std::string marks = lineage::marks_text(n); !marks.empty()) text += ", " + marks;
  return text;
}

// Precedence: red when rejected or replay stopped; yellow for any other non-accepted decision or
// any mark; green only for an accepted record with no marks.
Colour verdict_colour(const PageNode& n) {
  if (n.decision == Decision::Rejected || !n.stopped.empty()) return Colour::Red;
  if (n.decision != Decision::Accepted || n.retracted || n.tainted || n.compromised || n.unsound) return Colour::Yellow;
  return Colour::Green;
}

// What the record says, escaped: the text is the author's. Where replay stopped comes first.
std::string says_text(const PageNode& n) {
  // SIZE_MAX lifts excerpt's length bound, and cutting is left to render(). A stop message is put
  // before the payload text, joined by " | ".
  std::string text = n.payload_reads ? excerpt(n.says, SIZE_MAX) : std::string("(payload does not read)");
  return n.stopped.empty() ? text : excerpt(n.stopped, SIZE_MAX) + " | " + text;
}

// Pads by display columns, not bytes, and leaves text already as wide as `width` unchanged.
void pad_to(std::string& text, size_t width) { text.append(width > text_width(text) ? width - text_width(text) : 0, ' '); }

// Works in two passes. The first measures every column over all nodes and caches author and
// verdict text. The second pads each cell to those widths and renders one line per subject.
int show_text(const LineagePage& page) {
  const Look look{output_width(), colour_wanted()};
  std::vector<std::string> authors, verdicts;
  // time_width starts at 1, so a page without nodes still has a sane minimum.
  size_t time_width = 1, author_width = 0, verdict_width = 0, kind_width = 0, signature_width = 0;
  for (const PageNode& n : page.nodes) {
    // A node names its record by position in page.records, not by id.
    const model::Record& r = page.records[n.position];
    authors.push_back(author_text(r));
    verdicts.push_back(verdict_text(n));
    time_width = std::max(time_width, std::to_string(r.time).size());
    kind_width = std::max(kind_width, model::name(r.kind).size());
    author_width = std::max(author_width, text_width(authors.back()));
    verdict_width = std::max(verdict_width, text_width(verdicts.back()));
    signature_width = std::max(signature_width, n.signature.size());
  }
  OutputBuffer out;
  // The header is followed by a blank line. Any output error ends the command with kFailed.
  if (auto st = out.append(header(page.report, page.records.size(), page.nodes.size(), look) + "\n"); !st) {
    return output_failure(kFailed, st.error());
  }
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const PageNode& n = page.nodes[i];
    const model::Record& r = page.records[n.position];
    std::string time = std::to_string(r.time);
    // Times are right-aligned, so digits line up. The other cells are left-aligned by pad_to.
    time.insert(0, time_width - time.size(), ' ');
    std::string kind(model::name(r.kind)), signature(n.signature);
    pad_to(kind, kind_width);
    pad_to(authors[i], author_width);
    pad_to(verdicts[i], verdict_width);
    pad_to(signature, signature_width);
    ColouredLine line;
    line.add(time + "  ").add(kind, Colour::Bold).add("  " + authors[i] + "  ").add(verdicts[i], verdict_colour(n));
    // Only the first 12 hex digits of the id are shown, dimmed. --json gives the full id.
    line.add("  ").add(signature).add("  ").add(crypto::to_lower_hex(r.id).substr(0, 12), Colour::Dim);
    line.add("  ").add(says_text(n));
    if (auto st = out.append(line.render(look.width, look.paint) + "\n"); !st) return output_failure(kFailed, st.error());
  }
  // A failing flush is reported the same way as a failing append.
  if (auto st = out.flush(); !st) return output_failure(kFailed, st.error());
  return kSuccess;
}

// ---- --json ---------------------------------------------------------------------------------------

void decision_members(json::CanonicalWriter& w, const PageNode& n) {
  // Maps each Decision to a fixed phrase. Changing one changes the JSON that readers parse.
  w.key("decision");
  switch (n.decision) {
    case Decision::Accepted: w.string("accepted"); break;
    case Decision::Rejected: w.string("rejected"); break;
    case Decision::NoVerdict: w.string("no verdict"); break;
    case Decision::UnreadableVerdict: w.string("verdict does not read"); break;
    case Decision::IsVerdict: w.string("judges no subject before it"); break;
  }
}

// One record, members in canonical (sorted) order. `node` is the record's node when it is a subject
// (or a Verdict standing alone), `verdict_of` the subject's node when the record is its Verdict.
void record_json(json::CanonicalWriter& w, const model::Record& r, const PageNode* node, const PageNode* verdict_of,
                 const LineagePage& page) {
  // Keys are written by hand in sorted order: author, evidence, id, kind, lineage, payload,
  // payload_bytes, refs, schema, schema_id, space, thread, time, verdict_of. A new key must go in
  // its sorted place.
  w.begin_object();
  w.key("author");
  w.begin_object();
  w.key("id");
  w.string(r.author.id);
  w.key("signature");
  // An unsigned record gets "signature": null, not a missing key.
  if (r.author.signature) {
    w.begin_object();
    w.key("key_id");
    w.string(r.author.signature->key_id);
    w.key("sig");
    w.hex(r.author.signature->sig);
    w.end_object();
  } else {
    w.null();
  }
  w.key("type");
  w.string(model::name(r.author.type));
  w.end_object();
  w.key("evidence");
  w.string(model::name(r.evidence));
  w.key("id");
  w.hex(r.id);
  w.key("kind");
  w.string(model::name(r.kind));
  // lineage appears only for records with a node of their own. A Verdict folded into a subject
  // gets verdict_of instead.
  if (node != nullptr) {
    w.key("lineage");
    w.begin_object();
    decision_members(w, *node);
    w.key("marks");
    w.begin_array();
    // Only the marks that are set appear, always in this fixed order. A record with none gets an
    // empty array.
    for (const auto& [on, word] : {std::pair{node->retracted, "retracted"}, std::pair{node->tainted, "tainted"},
                                   std::pair{node->compromised, "compromised"}, std::pair{node->unsound, "unsound"}}) {
      if (on) w.string(word);
    }
    w.end_array();
    w.key("reason");
    node->reason ? w.string(json::name(*node->reason)) : w.null();
    w.key("says");
    node->payload_reads ? w.string(node->says) : w.null();
    w.key("signature_state");
    w.string(node->signature);
    w.key("stopped");
    node->stopped.empty() ? w.null() : w.string(node->stopped);
    w.key("verdict_id");
    // The stored Verdict position is resolved to that record's id.
    node->verdict_position ? w.hex(page.records[*node->verdict_position].id) : w.null();
    w.end_object();
  }
  // The payload as JSON when its bytes are JSON, as the record carries them otherwise.
  const std::string_view data(reinterpret_cast<const char*>(r.data.data()), r.data.size());
  auto payload = json::parse_json(data);
  w.key("payload");
  payload ? w.value(*payload) : w.null();
  // payload_bytes appears only when the bytes are not JSON. In that case payload is null and the
  // raw bytes go out as hex.
  if (!payload) {
    w.key("payload_bytes");
    w.hex(r.data);
  }
  w.key("refs");
  w.begin_array();
  for (const model::Ref& ref : r.refs) {
    w.begin_object();
    w.key("target");
    w.hex(ref.target);
    w.key("type");
    w.string(model::name(ref.type));
    w.end_object();
  }
  w.end_array();
  // schema is null for an unknown schema id, while schema_id is always written.
  const model::SchemaInfo* schema = model::find_schema(r.schema);
  w.key("schema");
  schema != nullptr ? w.string(schema->name) : w.null();
  w.key("schema_id");
  w.hex(r.schema);
  w.key("space");
  w.hex(r.space);
  w.key("thread");
  w.hex(r.thread);
  w.key("time");
  w.uint(r.time);
  if (verdict_of != nullptr) {
    w.key("verdict_of");
    w.hex(page.records[verdict_of->position].id);
  }
  w.end_object();
}

// Lookup tables indexed by record position tell each record whether it has a node or is some
// node's Verdict. They are built once, so each record is found without a search. Every record in
// the log is written, including those that are neither.
int show_json(const LineagePage& page) {
  std::vector<const PageNode*> node_at(page.records.size(), nullptr), verdict_of(page.records.size(), nullptr);
  for (const PageNode& n : page.nodes) {
    node_at[n.position] = &n;
    // Maps the Verdict's position back to the subject it judged.
    if (n.verdict_position) verdict_of[*n.verdict_position] = &n;
  }
  OutputBuffer out;
  std::string line;
  for (size_t pos = 0; pos < page.records.size(); ++pos) {
    // The line buffer is reused, and a fresh writer per record starts each object on an empty
    // string.
    line.clear();
    json::CanonicalWriter w(line);
    record_json(w, page.records[pos], node_at[pos], verdict_of[pos], page);
    // Numbers come from parsed JSON and every string from a reader that checked its UTF-8: a record
    // without a canonical form here is a fault of this program, not of the receipt.
    if (auto st = w.status(); !st) return fail_with(kFailed, st.error().message);
    // A newline ends each object, so the output has one JSON object per line.
    line.push_back('\n');
    if (auto st = out.append(line); !st) return output_failure(kFailed, st.error());
  }
  if (auto st = out.flush(); !st) return output_failure(kFailed, st.error());
  return kSuccess;
}

// Options may come before or after FILE. A lone "-" is taken as a file name, which usage says
// reads standard input.
int show_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kShowCommand.usage);
  bool as_json = false;
  std::vector<std::string_view> files;
  for (const char* arg : args) {
    const std::string_view a(arg);
    if (a == "--json") {
      as_json = true;
    } else if (a.starts_with("-") && a != "-") {
      // The bad option is echoed through shown_value rather than raw.
      return usage_error("unknown option `" + crypto::shown_value(a) + "`", kShowCommand.usage);
    } else {
      files.push_back(a);
    }
  }
  // Exactly one FILE is required. Zero or several files are both usage errors.
  if (files.size() != 1) return usage_error("show takes one FILE", kShowCommand.usage);
  // Reads at most the default receipt limit of bytes.
  auto input = Input::read(files[0], receipt::ReceiptLimits{}.max_bytes, "a receipt");
  if (!input) return fail_with(kFailed, input.error().message);
  auto parsed = receipt::read_receipt(input->padded());
  // A receipt that does not parse is refused here. One that parses but fails validation still
  // reaches the page and is shown as it stands.
  if (!parsed) return fail_with(kRefused, receipt::not_parseable_message(parsed.error().message));
  // Validation runs separately on the same padded bytes with default limits. Its report is paired
  // with the parsed records to build the page.
  const LineagePage page = lineage::lineage_page(
      std::move(parsed->records), validation::validate_receipt(input->padded(), receipt::ReceiptLimits{}, {}));
  return as_json ? show_json(page) : show_text(page);
}

}  // namespace

// Registers the command: usage is printed for help requests and with every usage error, and run is
// the entry point.
const Command kShowCommand = {
    .name = "show",
    .synopsis = "FILE [--json]",
    .summary = "a receipt's report and its records, one line each",
    .usage = "usage: quillmar show FILE [--json]\n"
             "\n"
             "Reads the receipt FILE ('-' reads standard input) and writes its report's status,\n"
             "reject reason or problem, head hash, rules hash and record count, then one line per\n"
             "subject record, in log order, with the Verdict that judged it folded in: logical time,\n"
             "kind, author (actor id and role), the verdict (accepted, or rejected and the reason\n"
             "code) with the marks the report gives the record (retracted, tainted, compromised,\n"
             "unsound), the signature (verified only on a record a clean or tainted report accepts;\n"
             "unsigned; or signature not verified), the first 12 hex digits of the record id, and\n"
             "what the record says (objective, key, note, outcome, rationale, action class, status).\n"
             "A log that does not verify is shown as it stands; the line where replay stopped says so.\n"
             "\n"
             "On a terminal, lines are cut to its width and coloured (never when NO_COLOR is set);\n"
             "output into a pipe or a file is plain and whole.\n"
             "\n"
             "  --json  one JSON object per record, Verdicts included, each with every field of the\n"
             "          record (ids, keys and signatures in full, as lowercase hex; the payload as\n"
             "          JSON) and, for a subject, its `lineage`: decision, reason, marks, what it\n"
             "          says, signature state, where replay stopped, the id of its Verdict\n"
             "\n"
             "Exit status: 0 shown; 1 FILE is not a parseable receipt; 2 a usage error, a FILE that\n"
             "cannot be read, an output error.\n",
    .run = show_command,
};

}  // namespace quillmar::cli

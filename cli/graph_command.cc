// quillmar graph: the lineage of a receipt, or of a log directory under its rules, as a picture to
// render (DOT, Mermaid) or to open and explore (one self-contained web page).
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/lineage_source.h"
#include "cli/output.h"
#include "core/base/excerpt.h"
#include "cli/lineage/lineage_drawing.h"
#include "cli/lineage/lineage_graph.h"
#include "cli/lineage/page_html.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Every usage error names its problem and then prints the command's usage text.
int usage(std::string_view problem) { return usage_error(problem, kGraphCommand.usage); }

// args starts after the command word. Help is checked before any parsing, so -h or --help anywhere
// prints the usage even beside bad arguments.
int graph_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kGraphCommand.usage);
  const char* path = nullptr;
  const char* rules = nullptr;
  std::string_view format = "dot";
  bool format_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Each option is taken once and only when a value follows it; a repeated or trailing option
    // falls through to the unknown-option error below.
    if (arg == "--rules" && i + 1 < args.size() && rules == nullptr) {
      rules = args[++i];
    } else if (arg == "--format" && i + 1 < args.size() && !format_given) {
      format = args[++i];
      format_given = true;
    } else if (arg.starts_with("--")) {
      // The rejected argument is shown through crypto::shown_value, the same treatment input.cc
      // gives a path that might be a key given in the wrong place.
      return usage("unknown, repeated or incomplete option `" + crypto::shown_value(arg) + "`");
    } else if (path != nullptr) {
      return usage("graph takes one FILE");
    } else {
      path = args[i];
    }
  }
  if (path == nullptr) return usage("graph takes one FILE");
  if (format != "dot" && format != "mermaid" && format != "html") {
    return usage("unknown format `" + crypto::shown_value(format) + "`: dot, mermaid or html");
  }

  // The html page is built by load_page, not load_context, because the usage says the page also
  // draws a log that does not verify; dot and mermaid fail with the status load_context reports.
  if (format == "html") {
    const LoadedPage loaded = load_page(path, rules);
    if (!loaded.page) return fail_with(loaded.status, loaded.message);
    return print_text(lineage::lineage_page_html(*loaded.page, path));
  }
  const LoadedContext loaded = load_context(path, rules);
  if (!loaded.context) return fail_with(loaded.status, loaded.message);
  const lineage::LineageGraph g = lineage::lineage_graph(*loaded.context);
  // Both text formats draw from the same LineageGraph built from the loaded context.
  return print_text(format == "dot" ? lineage::to_dot(g) : lineage::to_mermaid(g));
}

}  // namespace

// The registered command: its usage text serves --help and every usage error, and run receives the
// arguments after the command word.
const Command kGraphCommand = {
    .name = "graph",
    .synopsis = "FILE [--format F]",
    .summary = "draw the lineage of a receipt or a log directory",
    .usage = "usage: quillmar graph FILE [--format dot|mermaid|html]\n"
             "       quillmar graph DIR --rules RULES [--format dot|mermaid|html]\n"
             "\n"
             "Draws the lineage: requests, requirements, candidates with their parents and derivations,\n"
             "evaluations and selections, each marked when retracted, tainted, compromised or unsound,\n"
             "and what the run did about each request: its actions with their results, its responses.\n"
             "FILE is a receipt ('-' reads standard input); with --rules, DIR is a log directory\n"
             "committed under the rules in the file RULES. The default format is dot.\n"
             "\n"
             "html is one page that needs no network: the report at the top, then every subject record,\n"
             "rejected ones and run records included, each with its verdict; wheel to zoom, drag to pan,\n"
             "search by id prefix or text, click a record for its details and whole payload. It draws a\n"
             "log that does not verify as well, and says so.\n"
             "\n"
             "Exit status: 0 drawn; 1 the log does not verify (dot, mermaid); 2 a usage error, input\n"
             "that cannot be read or is malformed, an output error.\n",
    .run = graph_command,
};

}  // namespace quillmar::cli

// quillmar graph: the lineage of a receipt, or of a log directory under its rules, as a picture to
// render (DOT, Mermaid) or to open (one self-contained web page).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "core/queries/lineage_drawing.h"
#include "cli/lineage_source.h"
#include "core/queries/lineage_graph.h"

namespace quillmar::cli {
namespace {

// The usage text goes to standard output for --help and to standard error, with status 2, for any
// usage error.
constexpr std::string_view kGraphUsage =
    "usage: quillmar graph FILE [--format dot|mermaid|html]\n"
    "       quillmar graph DIR --rules RULES [--format dot|mermaid|html]\n"
    "Draws the lineage: requests, requirements, candidates with their parents and derivations,\n"
    "evaluations and selections, each marked when retracted, tainted, compromised or unsound.\n"
    "FILE is a receipt ('-' reads stdin); with --rules, DIR is a log directory committed under the\n"
    "rules in the file RULES. The default format is dot; html is one page that needs no network.\n"
    "Exit status: 0 drawn; 1 the log does not verify; 2 usage, unreadable or malformed input.\n";

int usage() {
  std::fputs(kGraphUsage.data(), stderr);
  return 2;
}

// The message is a string_view that need not end in a null, so it is printed with an explicit
// length (%.*s).
int fail(int status, std::string_view message) {
  std::fprintf(stderr, "quillmar graph: %.*s\n", static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace

// Arguments are read from index 2, past the program and the command word. --rules and --format are
// each taken once and only when a value follows; a repeated or trailing one falls to the
// starts_with("--") branch, as does any unknown option, and a second FILE is also a usage error.
int graph_command(int argc, char** argv) {
  const char* path = nullptr;
  const char* rules = nullptr;
  std::string_view format = "dot";
  bool format_given = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rules" && i + 1 < argc && rules == nullptr) {
      rules = argv[++i];
    } else if (arg == "--format" && i + 1 < argc && !format_given) {
      format = argv[++i];
      format_given = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kGraphUsage.data(), stdout);
      return 0;
    } else if (arg.starts_with("--") || path != nullptr) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  // Any --format value is accepted while parsing and checked here, so an unknown format also exits
  // with status 2.
  if (path == nullptr || (format != "dot" && format != "mermaid" && format != "html")) return usage();

  const LoadedContext loaded = load_context(path, rules);
  if (!loaded.context) return fail(loaded.status, loaded.message);
  const queries::LineageGraph g = queries::lineage_graph(*loaded.context);
  // Only the html form is given the path, which it uses alongside the graph.
  const std::string text = format == "dot" ? queries::to_dot(g) : format == "mermaid" ? queries::to_mermaid(g) : queries::to_html(g, path);
  // A short write or a failed flush (a closed pipe, a full disk) is reported with status 2, after
  // the output may already be partly written.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return fail(2, std::string("cannot write output: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace quillmar::cli

// The quillmar command-line tool.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/read_input.h"
#include "core/json/canonical_text.h"

namespace {

constexpr std::string_view kUsage =
    "usage: quillmar canon [FILE]     canonical JSON (RFC 8785) of one document; '-' or none reads stdin\n"
    "       quillmar manifest DIR [--list]   manifest hash of a directory; --list prints each entry first\n"
    "       quillmar rules hash [FILE]   rules hash of a rules JSON document; '-' or none reads stdin\n"
    "       quillmar query FILE|DIR [--rules RULES] QUERY [ARG]   a lineage query, answered as JSON\n"
    "       quillmar graph FILE|DIR [--rules RULES] [--format dot|mermaid|html]   the lineage drawn\n"
    "       quillmar --version\n";

int canon(int argc, char** argv) {
  if (argc > 3) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const char* path = argc == 3 ? argv[2] : "-";
  quillmar::cli::Input input;
  std::string error;
  if (!input.read(path, error)) {
    std::fprintf(stderr, "quillmar canon: %s\n", error.c_str());
    return 2;
  }
  // The canonical form is never longer than the text plus its escapes: reserving the text's
  // size spares the output most of its growth.
  std::string canonical;
  canonical.reserve(input.text().size() + 64);
  quillmar::cli::advise_huge_pages(canonical.data(), canonical.capacity());
  auto out = quillmar::json::canonicalize_text(input.padded(), canonical);
  if (!out) {
    if (out.error().code == quillmar::ErrorCode::NotCanonical) {
      std::fprintf(stderr, "%s\n", out.error().message.c_str());
      return 1;
    }
    std::fprintf(stderr, "quillmar canon: malformed JSON: %s\n", out.error().message.c_str());
    return 2;
  }
  if (std::fwrite(canonical.data(), 1, canonical.size(), stdout) != canonical.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quillmar canon: cannot write output: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--version") {
    std::printf("quillmar %s\n", QUILLMAR_VERSION);
    return 0;
  }
  if (cmd == "canon") return canon(argc, argv);
  if (cmd == "manifest") return quillmar::cli::manifest_command(argc, argv);
  if (cmd == "rules") return quillmar::cli::rules_command(argc, argv);
  if (cmd == "query") return quillmar::cli::query_command(argc, argv);
  if (cmd == "graph") return quillmar::cli::graph_command(argc, argv);
  if (cmd == "-h" || cmd == "--help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  std::fputs(kUsage.data(), stderr);
  return 2;
}

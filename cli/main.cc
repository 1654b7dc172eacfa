// The quillmar command-line tool.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/output.h"
#include "core/base/excerpt.h"

namespace quillmar::cli {
namespace {

const Command* const kCommands[] = {&kCanonCommand, &kManifestCommand, &kRulesCommand};

std::string tool_usage() {
  std::string text = "usage: quillmar COMMAND [ARGS]\n       quillmar COMMAND --help\n       quillmar --version\n\ncommands:\n";
  for (const Command* c : kCommands) {
    std::string line = "  " + std::string(c->name) + " " + std::string(c->synopsis);
    line.resize(std::max<size_t>(line.size() + 2, 26), ' ');
    text += line + std::string(c->summary) + "\n";
  }
  text +=
      "\n"
      "exit status, the same for every command:\n"
      "  0  success\n"
      "  1  the input was read and refused: not canonicalisable, not a manifest, not valid rules\n"
      "  2  a usage error, input that cannot be read or is not well-formed JSON, an I/O error\n";
  return text;
}

int run(std::span<char* const> args) {
  const std::string_view first = args.empty() ? "" : args[0];
  if (first == "--version") return print_text(std::string("quillmar ") + QUILLMAR_VERSION + "\n");
  if (first == "--help" || first == "-h") return print_text(tool_usage());
  for (const Command* c : kCommands) {
    if (first == c->name) return c->run(args.subspan(1));
  }
  return usage_error(first.empty() ? std::string("no command given") : "unknown command `" + excerpt(first) + "`",
                     tool_usage());
}

}  // namespace
}  // namespace quillmar::cli

int main(int argc, char** argv) { return quillmar::cli::run(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0)); }

// The quillmar command-line tool.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/output.h"
#include "core/base/excerpt.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

const Command* const kCommands[] = {&kCanonCommand,   &kManifestCommand,   &kRulesCommand, &kLogCommand,
                                    &kValidateCommand, &kShowCommand,      &kExplainCommand, &kQueryCommand,
                                    &kGraphCommand,   &kKeyCommand,        &kCheckpointCommand, &kProveCommand,
                                    &kVerifyCommand,  &kWitnessCommand};

std::string tool_usage() {
  std::string text = "usage: quillmar COMMAND [ARGS]\n       quillmar COMMAND --help\n       quillmar --version\n\ncommands:\n";
  for (const Command* c : kCommands) {
    std::string line = "  " + std::string(c->name) + " " + std::string(c->synopsis);
    line.resize(std::max<size_t>(line.size() + 2, 26), ' ');
    text += line + std::string(c->summary) + "\n";
  }
  text +=
      "\n"
      "exit status of canon, manifest, rules, show, explain, query, graph, key, checkpoint, prove,\n"
      "verify and witness:\n"
      "  0  success\n"
      "  1  the input was read and refused: not canonicalisable, not a manifest, not valid rules,\n"
      "     a log that does not verify, a query without an answer, not a receipt, an unknown code\n"
      "  2  a usage error, input that cannot be read or is not well-formed JSON, an I/O error\n"
      "exit status of the commands that report on a log or a receipt:\n"
      "  0  clean   1  tainted   2  invalid   3  no report could be made\n"
      "  4  (validate) clean or tainted, but a requirement is not met\n";
  return text;
}

int run(std::span<char* const> args) {
  const std::string_view first = args.empty() ? "" : args[0];
  if (first == "--version") return print_text(std::string("quillmar ") + QUILLMAR_VERSION + "\n");
  if (first == "--help" || first == "-h") return print_text(tool_usage());
  for (const Command* c : kCommands) {
    if (first == c->name) return c->run(args.subspan(1));
  }
  return usage_error(first.empty() ? std::string("no command given") : "unknown command `" + crypto::shown_value(first) + "`",
                     tool_usage());
}

}  // namespace
}  // namespace quillmar::cli

namespace {

// `rules` reads a document whole, with a few large allocations (the parser's structural index, the
// output); touched 4 KiB at a time they cost tens of thousands of page faults, more time than the
// work itself. glibc's malloc backs large allocations with transparent huge pages when its tunable
// glibc.malloc.hugetlb is 1, and tunables are read as a process starts: the command starts itself
// once more with the tunable set, unless the environment already says otherwise. `canon` does not:
// it reads a long list an element at a time, with no large allocation but the input (advised for
// huge pages where it is read), and starting again no longer made its median faster, only its
// spread wider (bench/README.md).
constexpr std::string_view kHugePagesTunable = "glibc.malloc.hugetlb";

void start_again_with_huge_pages(char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::string_view(tunables).find(kHugePagesTunable) != std::string_view::npos) return;
  std::string value = tunables != nullptr && *tunables != '\0' ? std::string(tunables) + ":" : std::string();
  value += std::string(kHugePagesTunable) + "=1";
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);  // returns only when it fails: go on as we are
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away is seen as a write error (EPIPE), which each command answers as it
  // must: a command that only prints ends quietly, one whose status is a verdict keeps it.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == quillmar::cli::kRulesCommand.name) start_again_with_huge_pages(argv);
  return quillmar::cli::run(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
}

// quillmar rules hash [FILE]: the rules hash of a rules JSON document.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/read_input.h"
#include "core/crypto/digest.h"
#include "core/verify/rules.h"

namespace quillmar::cli {
namespace {

constexpr std::string_view kRulesUsage =
    "usage: quillmar rules hash [FILE]   rules hash of a rules JSON document; '-' or none reads stdin\n";

// Usage errors print the one-line usage and give 2.
int usage() {
  std::fputs(kRulesUsage.data(), stderr);
  return 2;
}

// Reads the document, parses it as rules and prints the rules hash as lowercase hex with a
// newline. An unreadable input or failed write gives 2; invalid rules give 1.
int rules_hash_command(const char* path) {
  Input input;
  std::string error;
  if (!input.read(path, error)) {
    std::fprintf(stderr, "quillmar rules hash: %s\n", error.c_str());
    return 2;
  }
  auto rules = verify::parse_rules(input.text());
  if (!rules) {
    std::fprintf(stderr, "%s\n", verify::invalid_rules_message(rules.error().message).c_str());
    return 1;
  }
  const std::string hex = crypto::to_lower_hex(verify::rules_hash(*rules)) + "\n";
  if (std::fwrite(hex.data(), 1, hex.size(), stdout) != hex.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quillmar rules hash: cannot write output: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace

int rules_command(int argc, char** argv) {
  // Only "rules hash" with at most one FILE is taken. Without FILE, "-" reads standard input.
  if (argc < 3 || std::string_view(argv[2]) != "hash" || argc > 4) return usage();
  return rules_hash_command(argc == 4 ? argv[3] : "-");
}

}  // namespace quillmar::cli

// quillmar rules hash [FILE]: the rules hash of a rules JSON document.
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "core/crypto/digest.h"
#include "core/json/json_reader.h"
#include "core/verify/rules.h"

namespace quillmar::cli {
namespace {

int rules_hash(std::string_view path) {
  auto input = Input::read(path);
  if (!input) return fail_with(kFailed, input.error().message);
  auto rules = verify::parse_rules(input->padded());
  if (!rules) {
    // Rules that do not read are refused, unless the text is not well-formed JSON at all: that is
    // told apart only now, so well-formed rules are read once.
    if (auto syntax = json::check_syntax(input->padded()); !syntax) {
      return fail_with(kFailed, "malformed JSON: " + syntax.error().message);
    }
    return fail_with(kRefused, verify::invalid_rules_message(rules.error().message));
  }
  return print_text(crypto::to_lower_hex(verify::rules_hash(*rules)) + "\n");
}

int rules(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kRulesCommand.usage);
  if (args.empty() || std::string_view(args[0]) != "hash") return usage_error("rules takes the command hash", kRulesCommand.usage);
  if (args.size() > 2) return usage_error("rules hash takes one FILE at most", kRulesCommand.usage);
  return rules_hash(args.size() == 2 ? args[1] : "-");
}

}  // namespace

const Command kRulesCommand = {
    .name = "rules",
    .synopsis = "hash [FILE]",
    .summary = "the rules hash of a rules JSON document",
    .usage = "usage: quillmar rules hash [FILE]\n"
             "\n"
             "Reads the verifier rules JSON document in FILE (object or positional form) and writes\n"
             "its rules hash, the SHA-256 of the canonical rules object, as 64 lowercase hex digits.\n"
             "Without FILE, or with '-', the document is read from standard input.\n"
             "\n"
             "Exit status: 0 written; 1 well-formed JSON that is not valid rules; 2 a usage error,\n"
             "input that cannot be read or is not well-formed JSON, or an output error.\n",
    .run = rules,
};

}  // namespace quillmar::cli

// quillmar rules hash [FILE]: the rules hash of a rules JSON document.
// quillmar rules show [FILE]: the rules as a person reads them.
// quillmar rules init ACTOR=ROLE... [options]: starter rules, as the module's default_rules gives them.
#include <sys/stat.h>

#include <charconv>
#include <string>
#include <string_view>
#include <variant>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/rules_text.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/json_reader.h"
#include "core/verify/default_rules.h"
#include "core/verify/rules.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// The rules document the arguments name (standard input without one), or the exit status that
// refuses it, already reported.
std::variant<verify::VerifierRules, int> read_rules(std::span<char* const> args, std::string_view action) {
  if (args.size() > 1) return usage_error("rules " + std::string(action) + " takes one FILE at most", kRulesCommand.usage);
  auto input = Input::read(args.empty() ? "-" : args[0], kMaxDocumentBytes, "rules");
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
  return std::move(*rules);
}

int rules_hash(std::span<char* const> args) {
  auto rules = read_rules(args, "hash");
  if (const int* status = std::get_if<int>(&rules)) return *status;
  return print_text(crypto::to_lower_hex(verify::rules_hash(std::get<verify::VerifierRules>(rules))) + "\n");
}

int rules_show(std::span<char* const> args) {
  auto rules = read_rules(args, "show");
  if (const int* status = std::get_if<int>(&rules)) return *status;
  return print_text(rules_text(std::get<verify::VerifierRules>(rules)));
}

// "NAME=VALUE" split at its last "=": roles and keys never hold one, actor ids may.
bool split_binding(std::string_view arg, std::string& name, std::string& value) {
  const size_t eq = arg.rfind('=');
  if (eq == std::string_view::npos) return false;
  name.assign(arg.substr(0, eq));
  value.assign(arg.substr(eq + 1));
  return true;
}

// "ACTOR=KEY", where KEY is a verifier key text or hex digits (which may end in "=" padding, or be
// a key of another form given by mistake) or the path of a file holding one: split at the first
// "=" after which a key or a file stands, else at the last. A key is never taken for a part of
// the actor id, which messages repeat.
bool split_key_binding(std::string_view arg, std::string& actor, std::string& key) {
  for (size_t eq = arg.find('='); eq != std::string_view::npos; eq = arg.find('=', eq + 1)) {
    const std::string_view right = arg.substr(eq + 1);
    struct stat st {};
    if (right.empty()) continue;
    if (crypto::key_text_kind(right) != crypto::KeyTextKind::Other || crypto::may_be_secret(right) ||
        ::stat(std::string(right).c_str(), &st) == 0) {
      actor.assign(arg.substr(0, eq));
      key.assign(right);
      return true;
    }
  }
  // No key after any "=": what stands before the last one is an actor id only when it cannot be
  // a key given without its actor (base64 padding), which a message would repeat.
  return split_binding(arg, actor, key) && !crypto::may_be_secret(actor);
}

// A pinned key given as the path of a file holding it (as `quillmar key generate` prints the
// verifier key into one) becomes the file's text; the text is checked as any key text is.
Status read_key_files(verify::DefaultRulesArgs& init) {
  for (auto& [actor, keys] : init.author_keys) {
    for (std::string& key : keys) {
      if (crypto::key_text_kind(key) != crypto::KeyTextKind::Other || crypto::may_be_secret(key)) continue;
      struct stat st {};
      if (key.empty() || ::stat(key.c_str(), &st) != 0) continue;
      auto text = read_small_file(key);
      if (!text) return std::unexpected(text.error());
      key = std::move(*text);
    }
  }
  return {};
}

// A --key value without ACTOR=: repeated only when it cannot hold a part of a key.
std::string key_binding_problem(std::string_view value) {
  std::string problem = "--key takes ACTOR=KEY, not ";
  if (crypto::holds_no_key_run(value)) {
    problem += "`";
    problem += excerpt(value);
    problem += "`";
  } else if (crypto::may_be_secret(value)) {
    problem += crypto::shown_value(value);
  } else {
    problem += "(a value that may hold a key, not shown)";
  }
  return problem;
}

// Fills `out` from the arguments after "init", or returns the usage problem.
std::string parse_init(std::span<char* const> args, verify::DefaultRulesArgs& out) {
  bool max_context_given = false;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool is_option = !options_end && arg.starts_with("-");
    if (is_option && arg == "--") {
      options_end = true;
    } else if (is_option && arg == "--signed") {
      out.require_signatures = true;
    } else if (is_option && (arg == "--admin" || arg == "--reaffirmer" || arg == "--max-context" || arg == "--key" ||
                             arg == "--summary-type" || arg == "--signed-kind")) {
      if (i + 1 == args.size()) return std::string(arg) + " needs a value";
      const std::string_view value = args[++i];
      if (arg == "--admin") {
        out.admins.emplace_back(value);
      } else if (arg == "--reaffirmer") {
        out.reaffirmers.emplace_back(value);
      } else if (arg == "--summary-type") {
        if (!out.summary_types) out.summary_types.emplace();
        out.summary_types->emplace_back(value);
      } else if (arg == "--signed-kind") {
        out.signed_kinds.emplace_back(value);
      } else if (arg == "--max-context") {
        uint32_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (max_context_given) return "--max-context is given twice";
        if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
          return "--max-context takes a whole number from 0 to 4294967295, not `" + crypto::shown_value(value) + "`";
        }
        out.max_context = n;
        max_context_given = true;
      } else {
        std::string actor, key;
        if (!split_key_binding(value, actor, key)) {
          // Where a key goes, only what cannot hold a part of one is repeated.
          return key_binding_problem(value);
        }
        out.author_keys[actor].push_back(std::move(key));
      }
    } else if (is_option) {
      return "unknown option `" + crypto::shown_value(arg) + "`";
    } else {
      std::string actor, role;
      if (!split_binding(arg, actor, role)) return "an author binding is ACTOR=ROLE, not `" + crypto::shown_value(arg) + "`";
      if (!out.authors.emplace(actor, std::move(role)).second) {
        return "actor `" + excerpt(actor) + "` is bound twice";
      }
    }
  }
  return {};
}

int rules_init(std::span<char* const> args) {
  verify::DefaultRulesArgs init;
  if (std::string problem = parse_init(args, init); !problem.empty()) return usage_error(problem, kRulesCommand.usage);
  if (auto st = read_key_files(init); !st) return fail_with(kFailed, st.error().message);
  auto text = verify::default_rules_text(init);
  if (!text) return fail_with(text.error().code == ErrorCode::NotCanonical ? kFailed : kRefused, text.error().message);
  return print_text(*text + "\n");
}

int rules(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kRulesCommand.usage);
  const std::string_view action = args.empty() ? "" : args[0];
  if (action == "hash") return rules_hash(args.subspan(1));
  if (action == "show") return rules_show(args.subspan(1));
  if (action == "init") return rules_init(args.subspan(1));
  return usage_error("rules takes the command hash, show or init", kRulesCommand.usage);
}

}  // namespace

const Command kRulesCommand = {
    .name = "rules",
    .synopsis = "hash [FILE] | show [FILE] | init ACTOR=ROLE...",
    .summary = "a rules hash; rules as people read them; starter rules",
    .usage = "usage: quillmar rules hash [FILE]\n"
             "       quillmar rules show [FILE]\n"
             "       quillmar rules init ACTOR=ROLE... [--admin ACTOR]... [--reaffirmer ACTOR]...\n"
             "                           [--max-context N] [--signed] [--key ACTOR=KEY]...\n"
             "                           [--summary-type TYPE]... [--signed-kind KIND]...\n"
             "\n"
             "hash: reads the verifier rules JSON document in FILE (object or positional form) and\n"
             "writes its rules hash, the SHA-256 of the canonical rules object, as 64 lowercase hex\n"
             "digits. Without FILE, or with '-', the document is read from standard input.\n"
             "\n"
             "show: reads the rules the same way and writes them for a person to read: the rules hash,\n"
             "the space, each actor with its role (and whether it may retract others' records or\n"
             "reaffirm selections), the pinned keys in hex, the schemas the log accepts by name with\n"
             "their kinds, the kinds that must be signed, the evidence thresholds, the summary types\n"
             "allowed and every setting.\n"
             "\n"
             "init: writes starter rules, the same text as the Python module's default_rules: each\n"
             "ACTOR bound to its ROLE (user, provider, system, executor or verifier, in any letter\n"
             "case), every schema mapped to its kind, and the evidence thresholds of the profile\n"
             "quillmar-core-v1 (Candidate Reported, Evaluation Reported, Selection Inferred).\n"
             "  --admin ACTOR       ACTOR may retract records that other actors authored\n"
             "  --reaffirmer ACTOR  only the actors named so may author reaffirming selections\n"
             "  --max-context N     max_context_records (default 200)\n"
             "  --signed            Candidate, Evaluation, Selection, Retraction and Requirement\n"
             "                      records must be signed\n"
             "  --key ACTOR=KEY     pins ACTOR's Ed25519 public key: its verifier key NAME+HASH+KEY\n"
             "                      (as `quillmar key generate` prints it), a file holding that, or\n"
             "                      64 lowercase hex digits; every record ACTOR authors must then\n"
             "                      be signed with a pinned key\n"
             "  --summary-type TYPE the summary types allowed are those named so (Procedure,\n"
             "                      Pattern, Lesson, StateSnapshot); all four without the option\n"
             "  --signed-kind KIND  records of KIND (a kind other than Verdict, such as Approval\n"
             "                      or Result) must be signed too\n"
             "Admins, reaffirmers and pinned actors must be bound to a role. `--` ends the options,\n"
             "for actor ids that begin with '-'.\n"
             "\n"
             "Exit status: 0 written; 1 well-formed JSON that is not valid rules (hash, show), or arguments\n"
             "the starter rules refuse (init); 2 a usage error, input that cannot be read or is not\n"
             "well-formed JSON, or an output error.\n",
    .run = rules,
};

}  // namespace quillmar::cli

// quillmar explain CODE: what a reason code or a profile clause means and what usually causes it.
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/explanations.h"
#include "cli/output.h"
#include "core/base/excerpt.h"
#include "core/json/enum_names.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Takes exactly one argument and tries it, in order: as --reference, as any other option (a usage
// error), as a reason code name, as a clause id of a built-in profile, and as a profile id. The
// first match is printed.
int explain_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kExplainCommand.usage);
  if (args.size() != 1) return usage_error("explain takes one CODE", kExplainCommand.usage);
  const std::string_view code = args[0];
  if (code == "--reference") {
    auto page = reference_page();
    // reference_page fails only when a built-in clause has no cause entry, so a missing
    // explanation surfaces as exit 1 whenever the page is built.
    if (!page) return fail_with(kRefused, page.error().message);
    return print_text(*page);
  }
  if (code.starts_with("-")) return usage_error(std::string("unknown option `").append(crypto::shown_value(code)).append("`"), kExplainCommand.usage);
  // parse_enum matches the enumerator's name as a Verdict spells it, so `RefUnresolved` is found
  // but other spellings fall through to the clause and profile lookups.
  if (auto reason = json::parse_enum<model::ReasonCode>(code)) return print_text(reason_text(explain_reason(*reason)));
  if (auto clause = explain_clause(code)) return print_text(clause_text(*clause));
  if (const profiles::ProfileTable* table = profiles::profile_table(code)) return print_text(profile_text(*table));
  // The unknown code is quoted through shown_value, and the message points at --reference for the
  // full list.
  std::string message(1, '`');
  message.append(crypto::shown_value(code)).append(
      "` is neither a reason code nor a clause or profile id (reason codes are written as `RefUnresolved`, clauses "
      "as `B3`; `quillmar explain --reference` lists them all)");
  return fail_with(kRefused, message);
}

}  // namespace

const Command kExplainCommand = {
    .name = "explain",
    .synopsis = "CODE",
    .summary = "what a reason code or profile clause means",
    .usage = "usage: quillmar explain CODE\n"
             "       quillmar explain --reference\n"
             "\n"
             "Writes what CODE means and what usually causes it. CODE is a reason code, as a Verdict or\n"
             "a report names it (`RefUnresolved`, `EvidenceBelowThreshold`), a clause of a built-in\n"
             "profile, as a report lists it (`B3`, `S1`, `D4`): its statement and what usually makes it\n"
             "fail, or a built-in profile id (`quillmar-core-v1`): its clauses.\n"
             "\n"
             "  --reference  every reason code and clause, as a Markdown page\n"
             "\n"
             "Exit status: 0 explained; 1 CODE is none of these; 2 a usage error or an output error.\n",
    .run = explain_command,
};

}  // namespace quillmar::cli

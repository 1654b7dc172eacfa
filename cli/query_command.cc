// quillmar query: one lineage query over a receipt, or over a log directory under its rules,
// answered as indented JSON.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/indent_json.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/lineage_source.h"
#include "core/base/excerpt.h"
#include "core/json/enum_names.h"
#include "core/json/json_reader.h"
#include "core/json/quoted.h"
#include "core/model/record_id_argument.h"
#include "core/queries/queries.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Reports `problem` followed by the query usage text; the status is the one usage_error gives.
int usage(std::string_view problem) { return usage_error(problem, kQueryCommand.usage); }

// Whether `text` is UTF-8 that a JSON reader takes as a string: read back through the strict reader.
bool is_json_text(std::string_view text) {
  return json::read_json(json::quoted(text), [](json::Value& v) -> Status {
           auto s = v.get_string();
           if (!s) return std::unexpected(s.error());
           return {};
         }).has_value();
}

// Help is answered before the options are parsed. The arguments start after the command name, at
// index 0.
int query_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kQueryCommand.usage);
  std::vector<const char*> positional;
  const char* rules = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--rules" && i + 1 < args.size() && rules == nullptr) {
      rules = args[++i];
    } else if (arg.starts_with("--")) {
      // Catches an unknown option and a second or valueless --rules. Single-dash words, "-"
      // included, stay positional.
      return usage("unknown or repeated option `" + crypto::shown_value(arg) + "`");
    } else {
      positional.push_back(args[i]);
    }
  }
  // At least FILE (or DIR) and a query name are needed.
  if (positional.size() < 2) return usage("query takes a FILE (or DIR) and a query");
  const auto name = json::parse_enum<queries::QueryName>(positional[1]);
  if (!name) return usage("unknown query `" + crypto::shown_value(positional[1]) + "`");

  // Everything about the arguments is settled before the log is read and replayed.
  queries::Query query;
  query.name = *name;
  switch (queries::argument_kind(*name)) {
    case queries::ArgumentKind::None:
      if (positional.size() != 2) return usage("this query takes no argument");
      break;
    case queries::ArgumentKind::Objective:
      if (positional.size() != 3) return usage("selected takes one OBJECTIVE");
      query.objective = positional[2];
      // The objective is echoed in the answer, which is JSON: it must be text.
      if (!is_json_text(query.objective)) return fail_with(kFailed, "the objective is not UTF-8 text");
      break;
    case queries::ArgumentKind::RecordId: {
      if (positional.size() != 3) return usage("this query takes one record ID");
      // A whole id is taken as it is; the start of one is looked up once the log is read.
      const std::string_view text = positional[2];
      // An argument of 64 or more characters is parsed as a whole id. A shorter one is checked
      // first with is_short_id_prefix so it gets its own message, and then for its length against
      // kMinIdPrefix and for lowercase hex only. A shorter argument that passes leaves `query.id`
      // unset until the log is read.
      if (text.size() >= 64) {
        auto id = model::parse_record_id_argument(text);
        if (!id) return fail_with(kFailed, id.error().message);
        query.id = *id;
      } else if (model::is_short_id_prefix(text)) {
        return fail_with(kFailed, model::short_id_prefix_message(text));
      } else if (text.size() < model::kMinIdPrefix || text.find_first_not_of("0123456789abcdef") != text.npos) {
        return fail_with(kFailed, model::invalid_record_id_message(text));
      }
      break;
    }
  }

  const LoadedContext loaded = load_context(positional[0], rules);
  if (!loaded.context) return fail_with(loaded.status, loaded.message);
  if (queries::argument_kind(*name) == queries::ArgumentKind::RecordId && std::string_view(positional[2]).size() < 64) {
    std::vector<Digest32> ids;
    ids.reserve(loaded.context->size());
    // Record ids are collected in the order of the loaded records, and resolve_record_id matches
    // the prefix against all of them.
    for (const model::Record& r : loaded.context->records()) ids.push_back(r.id);
    auto id = model::resolve_record_id(positional[2], ids);
    if (!id) return fail_with(kFailed, id.error().message);
    query.id = *id;
  }
  const auto answer = queries::run_query(*loaded.context, query);
  // A query with no answer is refused (kRefused). print_text then writes the answer, handling a
  // failed write or a closed pipe as output.h describes.
  if (!answer) return fail_with(kRefused, answer.error().message);
  return print_text(indent_json(*answer));
}

}  // namespace

// The registration of `query`, with the usage text shown for --help and for usage errors.
const Command kQueryCommand = {
    .name = "query",
    .synopsis = "FILE QUERY [ARG]",
    .summary = "a lineage query over a receipt or a log directory",
    .usage = "usage: quillmar query FILE descent|descendants|siblings|standing|evidence ID\n"
             "       quillmar query FILE frontier\n"
             "       quillmar query FILE selected OBJECTIVE\n"
             "       quillmar query DIR --rules RULES QUERY [ARG]\n"
             "\n"
             "FILE is a receipt ('-' reads standard input); with --rules, DIR is a log directory\n"
             "committed under the rules in the file RULES. ID is a record id (64 lowercase hex digits, or\n"
             "the first 4 or more of them when they name one record of the log);\n"
             "OBJECTIVE is matched exactly. The answer is written as indented JSON.\n"
             "\n"
             "Exit status: 0 answered; 1 the log does not verify or the query has no answer (an unknown\n"
             "or rejected record, a record of the wrong kind); 2 a usage error, input that cannot be\n"
             "read or is malformed, an output error.\n",
    .run = query_command,
};

}  // namespace quillmar::cli

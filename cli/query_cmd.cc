// quillmar query: one lineage query over a receipt, or over a log directory under its rules,
// answered as indented JSON.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/indent_json.h"
#include "cli/lineage_source.h"
#include "core/json/enum_names.h"
#include "core/json/json_reader.h"
#include "core/json/quoted.h"
#include "core/model/record_id_argument.h"
#include "core/queries/queries.h"

namespace quillmar::cli {
namespace {

// Printed to standard error after any usage error, and to standard output for --help or -h.
constexpr std::string_view kQueryUsage =
    "usage: quillmar query FILE descent|descendants|siblings|standing|evidence ID\n"
    "       quillmar query FILE frontier\n"
    "       quillmar query FILE selected OBJECTIVE\n"
    "       quillmar query DIR --rules RULES QUERY [ARG]\n"
    "FILE is a receipt ('-' reads stdin); with --rules, DIR is a log directory committed under the\n"
    "rules in the file RULES. ID is a record id (64 lowercase hex digits); OBJECTIVE is matched exactly.\n"
    "The answer is printed as indented JSON. Exit status: 0 answered; 1 the log does not verify or the\n"
    "query has no answer (unknown or rejected record, wrong kind); 2 usage, unreadable or malformed input.\n";

// Every usage error prints only the usage text and gives status 2; it names nothing about what was
// wrong.
int usage() {
  std::fputs(kQueryUsage.data(), stderr);
  return 2;
}

// Whether `text` is UTF-8 that a JSON reader takes as a string: read back through the strict reader.
bool is_json_text(std::string_view text) {
  // Quotes `text` as a JSON string and reads it back with the strict reader. The callback fails
  // when the value does not read as a string, so the result is true only when both the read and
  // the callback succeed.
  return json::read_json(json::quoted(text), [](json::Value& v) -> Status {
           auto s = v.get_string();
           if (!s) return std::unexpected(s.error());
           return {};
         }).has_value();
}

// Writes "quillmar query: " and the message on standard error, and returns `status` unchanged.
int fail(int status, std::string_view message) {
  std::fprintf(stderr, "quillmar query: %.*s\n", static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace

int query_command(int argc, char** argv) {
  std::vector<const char*> positional;
  const char* rules = nullptr;
  // Starts at 2, past the program name and "query". A lone "-" and other single-dash words except
  // -h are kept as positionals, so "-" can name standard input.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rules" && i + 1 < argc && rules == nullptr) {
      rules = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kQueryUsage.data(), stdout);
      return 0;
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  // At least FILE and a query name are needed; how many more depends on the query.
  if (positional.size() < 2) return usage();
  const auto name = json::parse_enum<queries::QueryName>(positional[1]);
  if (!name) return usage();

  // Everything about the arguments is settled before the log is read and replayed.
  queries::Query query;
  query.name = *name;
  // The query's argument kind fixes the argument count: None takes two positionals, Objective and
  // RecordId take three.
  switch (queries::argument_kind(*name)) {
    case queries::ArgumentKind::None:
      if (positional.size() != 2) return usage();
      break;
    case queries::ArgumentKind::Objective:
      if (positional.size() != 3) return usage();
      query.objective = positional[2];
      // The objective is echoed in the answer, which is JSON: it must be text.
      if (!is_json_text(query.objective)) return fail(2, "the objective is not UTF-8 text");
      break;
    case queries::ArgumentKind::RecordId: {
      if (positional.size() != 3) return usage();
      auto id = model::parse_record_id_argument(positional[2]);
      if (!id) return fail(2, id.error().message);
      query.id = *id;
      break;
    }
  }

  // The source is loaded only after every argument check, so a bad argument never costs a replay.
  const LoadedContext loaded = load_context(positional[0], rules);
  if (!loaded.context) return fail(loaded.status, loaded.message);
  const auto answer = queries::run_query(*loaded.context, query);
  // A query with no answer gives 1. A failed write or flush at 427 gives 2 with the errno text.
  if (!answer) return fail(1, answer.error().message());
  const std::string text = indent_json(*answer);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return fail(2, std::string("cannot write output: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace quillmar::cli

// Where the lineage commands find a log: a receipt file (or standard input), or a log directory
// read as it stands, with the rules it is committed under given apart. Either way the records are
// replayed under their rules into a query context.
#pragma once

#include <optional>
#include <string>

#include "cli/lineage/lineage_page.h"
#include "core/queries/query_context.h"
#include "core/verify/rules.h"

namespace quillmar::cli {

// A log directory read as it stands (no lock taken, beside a running writer), and the rules from
// the file `rules_path`. The error is the message a command reports: input that cannot be read.
struct LogDirectory {
  std::vector<model::Record> records;
  verify::VerifierRules rules;
};
[[nodiscard]] Result<LogDirectory> read_log_directory(const char* dir, const char* rules_path);

struct LoadedContext {
  std::optional<queries::QueryContext> context;
  int status = 0;       // the exit status when there is no context
  std::string message;  // why there is none, without the command's prefix
};

// `path` is a receipt file, "-" for standard input, or, when `rules_path` is given, a log
// directory. Unreadable or malformed input is status 2; a log that does not verify status 1.
LoadedContext load_context(const char* path, const char* rules_path);

struct LoadedPage {
  std::optional<lineage::LineagePage> page;
  int status = 0;
  std::string message;
};

// The same sources, for the lineage page: the records as they are and their report (a log
// directory's is the report of the receipt it exports). A log that does not verify is drawn all the
// same, its report saying so. Input that cannot be read or parsed is refused with status 2, a log
// that cannot be exported (a time beyond the safe integer range) with status 1.
LoadedPage load_page(const char* path, const char* rules_path);

}  // namespace quillmar::cli

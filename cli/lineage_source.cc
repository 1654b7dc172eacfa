/*
 * Finds the records a lineage command works on and the rules they are committed under, from one of
 * two sources: a receipt file (or "-"), which carries its own rules, or a log directory read as it
 * stands, with its rules read from a separate file. `load_context` replays those records under the
 * rules into a query context. `load_page` pairs the same records with a validation report for the
 * lineage page. Every failure comes back as an exit status and a bare message rather than as an
 * exception.
 */
#include "cli/lineage_source.h"

#include "cli/input.h"
#include "core/base/excerpt.h"
#include "core/log/log_snapshot.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"
#include "core/verify/rules.h"

namespace quillmar::cli {
namespace {

// A refusal carries no context, only the status and message the caller reports.
LoadedContext refused(int status, std::string message) {
  LoadedContext out;
  out.status = status;
  out.message = std::move(message);
  return out;
}

// The replay happens in `QueryContext::build`; a log that does not replay under its rules is
// status 1, apart from the status 2 given to unreadable input.
LoadedContext replayed(std::vector<model::Record> records, const verify::VerifierRules& rules) {
  auto ctx = queries::QueryContext::build(std::move(records), rules);
  if (!ctx) return refused(1, ctx.error().message);
  LoadedContext out;
  out.context.emplace(std::move(*ctx));
  return out;
}

}  // namespace

Result<LogDirectory> read_log_directory(const char* dir, const char* rules_path) {
  // The rules are read and parsed before the directory is touched, so bad rules are reported
  // without reading a possibly large log.
  auto rules_input = Input::read(rules_path, kMaxDocumentBytes, "rules");
  if (!rules_input) return std::unexpected(rules_input.error());
  auto rules = verify::parse_rules(rules_input->padded());
  if (!rules) return fail(ErrorCode::Malformed, verify::invalid_rules_message(rules.error().message));
  auto snapshot = log::read_log_snapshot(log::posix_file_system(), dir);
  if (!snapshot) {
    // The log's own failure (its code, kind and reason), named with the directory it is about.
    Error e = std::move(snapshot.error());
    e.message = "cannot read log: " + path_excerpt(dir) + ": " + e.message;
    return fail(std::move(e));
  }
  return LogDirectory{std::move(snapshot->records), std::move(*rules)};
}

// With no rules file, `path` must be a receipt, and the replay uses the rules the receipt itself
// carries.
LoadedContext load_context(const char* path, const char* rules_path) {
  if (rules_path == nullptr) {
    auto input = Input::read(path, receipt::ReceiptLimits{}.max_bytes, "a receipt");
    if (!input) return refused(2, input.error().message);
    auto receipt = receipt::read_receipt(input->padded());
    if (!receipt) return refused(2, receipt::not_parseable_message(receipt.error().message));
    return replayed(std::move(receipt->records), receipt->rules);
  }

  auto log = read_log_directory(path, rules_path);
  if (!log) return refused(2, log.error().message);
  return replayed(std::move(log->records), log->rules);
}

namespace {

LoadedPage page_refused(int status, std::string message) {
  LoadedPage out;
  out.status = status;
  out.message = std::move(message);
  return out;
}

LoadedPage page_of(std::vector<model::Record> records, receipt::Report report) {
  LoadedPage out;
  out.page.emplace(lineage::lineage_page(std::move(records), std::move(report)));
  return out;
}

}  // namespace

// Unlike `load_context`, a log that does not verify still yields a page, and its report says so.
LoadedPage load_page(const char* path, const char* rules_path) {
  if (rules_path == nullptr) {
    auto input = Input::read(path, receipt::ReceiptLimits{}.max_bytes, "a receipt");
    if (!input) return page_refused(2, input.error().message);
    auto parsed = receipt::read_receipt(input->padded());
    if (!parsed) return page_refused(2, receipt::not_parseable_message(parsed.error().message));
    // The report comes from validating the very bytes the records were parsed from.
    return page_of(std::move(parsed->records), validation::validate_receipt(input->padded(), receipt::ReceiptLimits{}, {}));
  }

  auto log = read_log_directory(path, rules_path);
  if (!log) return page_refused(2, log.error().message);
  // A directory has no receipt of its own, so one is exported and serialized, and its bytes are
  // validated as a receipt file's would be.
  auto bytes = receipt::serialize_receipt(receipt::export_receipt(log->records, log->rules));
  // Time beyond the safe integer range: the log has no receipt to validate.
  if (!bytes) return page_refused(1, bytes.error().message);
  return page_of(std::move(log->records), validation::validate_receipt(std::string_view(*bytes), receipt::ReceiptLimits{}, {}));
}

}  // namespace quillmar::cli

#include "cli/lineage_source.h"

#include "cli/input.h"
#include "core/base/excerpt.h"
#include "core/log/log_snapshot.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"
#include "core/verify/rules.h"

namespace quillmar::cli {
namespace {

LoadedContext refused(int status, std::string message) {
  LoadedContext out;
  out.status = status;
  out.message = std::move(message);
  return out;
}

LoadedContext replayed(std::vector<model::Record> records, const verify::VerifierRules& rules) {
  auto ctx = queries::QueryContext::build(std::move(records), rules);
  if (!ctx) return refused(1, ctx.error().message());
  LoadedContext out;
  out.context.emplace(std::move(*ctx));
  return out;
}

}  // namespace

LoadedContext load_context(const char* path, const char* rules_path) {
  if (rules_path == nullptr) {
    auto input = Input::read(path, receipt::ReceiptLimits{}.max_bytes, "a receipt");
    if (!input) return refused(2, input.error().message);
    auto receipt = receipt::read_receipt(input->padded());
    if (!receipt) return refused(2, receipt::not_parseable_message(receipt.error().message));
    return replayed(std::move(receipt->records), receipt->rules);
  }

  auto rules_input = Input::read(rules_path);
  if (!rules_input) return refused(2, rules_input.error().message);
  auto rules = verify::parse_rules(rules_input->padded());
  if (!rules) return refused(2, verify::invalid_rules_message(rules.error().message));
  auto snapshot = log::read_log_snapshot(log::posix_file_system(), path);
  if (!snapshot) return refused(2, "cannot read log: " + path_excerpt(path) + ": " + snapshot.error().message());
  return replayed(std::move(snapshot->records), *rules);
}

}  // namespace quillmar::cli

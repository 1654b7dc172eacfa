#include "cli/anchor_input.h"

#include <algorithm>
#include <charconv>

#include "cli/input.h"
#include "cli/lineage_source.h"
#include "core/model/record_id_argument.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"

namespace quillmar::cli {
namespace {

SourceOutcome refused(int status, std::string message) {
  SourceOutcome out;
  out.status = status;
  out.message = std::move(message);
  return out;
}

SourceOutcome validated(std::string_view path, receipt::Report report, std::vector<Digest32> ids) {
  if (report.status == receipt::ReportStatus::Invalid) {
    const std::string why = report.problem ? *report.problem
                                           : std::string("replay failed: ") +
                                                 std::string(report.reason ? json::name(*report.reason) : "no reason");
    return refused(1, (path == "-" ? std::string("standard input") : path_excerpt(path)) + " does not validate: " + why);
  }
  SourceOutcome out;
  out.source = AnchoredSource{std::move(report), std::move(ids)};
  return out;
}

// A key file holds the key's text and perhaps white space around it (a final newline, CR LF): key
// texts hold no white space, so it is cut off.
std::string_view key_text_of(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

SourceOutcome load_anchored_source(const char* path, const char* rules_path) {
  std::vector<Digest32> ids;
  if (rules_path == nullptr) {
    auto input = Input::read(path, receipt::ReceiptLimits{}.max_bytes, "a receipt");
    if (!input) return refused(2, input.error().message);
    receipt::Report r = validation::validate_receipt(input->padded(), receipt::ReceiptLimits{}, {}, &ids);
    return validated(path, std::move(r), std::move(ids));
  }
  auto log = read_log_directory(path, rules_path);
  if (!log) return refused(2, log.error().message);
  auto bytes = receipt::serialize_receipt(receipt::export_receipt(log->records, log->rules));
  if (!bytes) return refused(1, bytes.error().message);
  receipt::Report r = validation::validate_receipt(*bytes, receipt::ReceiptLimits{}, {}, &ids);
  return validated(path, std::move(r), std::move(ids));
}

Result<std::string> read_small_file(std::string_view path) {
  auto input = Input::read(path, kMaxSmallFileBytes, "a key, a note or a proof");
  if (!input) return std::unexpected(input.error());
  return std::string(input->text());
}

Result<anchor::NoteSigner> read_signer_key(std::string_view path) {
  auto text = read_small_file(path);
  if (!text) return std::unexpected(text.error());
  auto signer = anchor::NoteSigner::parse(key_text_of(*text));
  // The text is secret: whatever is wrong with it, no part of it is shown.
  if (!signer) return fail(ErrorCode::Malformed, path_excerpt(path) + ": " + signer.error().message);
  return signer;
}

Result<anchor::NoteVerifier> read_verifier_key(std::string_view key_or_path) {
  if (auto key = anchor::NoteVerifier::parse(key_or_path)) return key;
  auto text = read_small_file(key_or_path);
  if (!text) {
    return fail(ErrorCode::Io, "`" + excerpt(key_or_path) +
                                          "` is neither a verifier key (NAME+HASH+KEY) nor a file that can be read");
  }
  auto key = anchor::NoteVerifier::parse(key_text_of(*text));
  if (!key) return fail(ErrorCode::Malformed, path_excerpt(key_or_path) + ": " + key.error().message);
  return key;
}

Result<uint64_t> index_of_record(std::string_view id_text, const std::vector<Digest32>& ids) {
  const auto id = model::resolve_record_id(id_text, ids);
  if (!id) return std::unexpected(id.error());
  return static_cast<uint64_t>(std::find(ids.begin(), ids.end(), *id) - ids.begin());
}

std::optional<uint64_t> parse_count(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quillmar::cli

/*
 * Turns the arguments of the anchoring commands into checked inputs. A receipt file or a log
 * directory becomes a replay report plus its ordered record ids, and key arguments become signer
 * or verifier keys. Every refusal message is built so that text which might be a secret key is
 * never echoed: arguments and file contents are first sorted with key_text_kind and may_be_secret,
 * and only then is any part of them shown. load_anchored_source returns a SourceOutcome that
 * carries either the source or an exit status and a message, which commands such as checkpoint
 * pass on to fail_with.
 */
#include "cli/anchor_input.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "cli/input.h"
#include "cli/lineage_source.h"
#include "core/model/record_id_argument.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/crypto/key_text.h"
#include "core/json/enum_names.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"

namespace quillmar::cli {
namespace {

// Builds an outcome with no source; callers give status 2 for input that cannot be read and 1 for
// input that was read but does not validate.
SourceOutcome refused(int status, std::string message) {
  SourceOutcome out;
  out.status = status;
  out.message = std::move(message);
  return out;
}

// Only an Invalid report is refused; a clean or tainted report is kept along with its ids. The
// reason shown is the report's own problem text if it has one, otherwise the name of the replay
// reason, or "no reason" when the report carries neither.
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

// Standard input has no path to show, so "-" is named in words; any other path is shortened by
// path_excerpt.
std::string name_of(std::string_view path) { return path == "-" ? std::string("standard input") : path_excerpt(path); }

// The mode is printed as four octal digits. For example, 0644 means group and others can read the
// file, and the suggested chmod 600 leaves read and write to the owner alone.
std::string key_file_too_open_message(std::string_view path, unsigned mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return name_of(path) + ": permissions " + octal +
         " are too open: a signer key file must be readable by its owner alone; run `chmod 600 " +
         path_excerpt(path) + "`";
}

// Reached when the signer key argument names no file. The argument itself is never shown, only its
// kind in words, and the Other kind is described only as possibly holding a key.
std::string unreadable_key_file_message(std::string_view arg) {
  const crypto::KeyTextKind kind = crypto::key_text_kind(arg);
  std::string message = "the signer key file cannot be opened: no file has the name given (";
  message += kind == crypto::KeyTextKind::Other ? std::string("not shown: it may hold a key")
                                                : crypto::key_text_kind_words(kind);
  message += "); give the path of the file that holds the signer key";
  return message;
}

// A --log-key or --witness-key argument that is no key and names no file that can be read.
std::string no_verifier_key_message(std::string_view option, std::string_view arg) {
  std::string message(option);
  // The argument is echoed only when it holds no key-like run and may_be_secret does not flag it;
  // otherwise a fixed phrase is written in its place.
  if (crypto::holds_no_key_run(arg) && !crypto::may_be_secret(arg)) {
    message += ": `";
    message += excerpt(arg);
    message += "` is";
  } else {
    message += ": the argument (not shown: it may hold a key) is";
  }
  message += " neither a verifier key (NAME+HASH+KEY) nor a file that can be read";
  return message;
}

}  // namespace

// With no rules file, path is read as a receipt capped at ReceiptLimits' max_bytes. With a rules
// file, path is a log directory that is first exported to receipt bytes and then validated the
// same way, so both routes yield ids in the same form.
SourceOutcome load_anchored_source(const char* path, const char* rules_path) {
  std::vector<Digest32> ids;
  if (rules_path == nullptr) {
    auto input = Input::read(path, receipt::ReceiptLimits{}.max_bytes, "a receipt");
    if (!input) return refused(2, input.error().message);
    // validate_receipt fills ids through the pointer; the third argument is passed
    // default-constructed.
    receipt::Report r = validation::validate_receipt(input->padded(), receipt::ReceiptLimits{}, {}, &ids);
    return validated(path, std::move(r), std::move(ids));
  }
  auto log = read_log_directory(path, rules_path);
  if (!log) return refused(2, log.error().message);
  auto bytes = receipt::serialize_receipt(receipt::export_receipt(log->records, log->rules));
  // A failure to serialize the exported log counts as a refusal (status 1), not as unreadable
  // input.
  if (!bytes) return refused(1, bytes.error().message);
  receipt::Report r = validation::validate_receipt(*bytes, receipt::ReceiptLimits{}, {}, &ids);
  return validated(path, std::move(r), std::move(ids));
}

// Reads at most kMaxSmallFileBytes; the description names what such a file holds in Input's
// messages.
Result<std::string> read_small_file(std::string_view path) {
  auto input = Input::read(path, kMaxSmallFileBytes, "a key, a note or a proof");
  if (!input) return std::unexpected(input.error());
  return std::string(input->text());
}

Result<anchor::NoteSigner> read_signer_key(std::string_view path) {
  auto text = read_small_file(path);
  // A failed read gets a message that never repeats the argument, but only when the argument may
  // hold key text and names no existing path. An argument that plainly holds no key, or a file
  // that exists but cannot be read, falls through to the next line and keeps Input's own error.
  if (!text && (!crypto::holds_no_key_run(path) || crypto::may_be_secret(path)) &&
      ::access(std::string(path).c_str(), F_OK) != 0) {
    // What names no file may be the key's text itself, given where its file goes: not repeated.
    return fail(ErrorCode::Io, unreadable_key_file_message(path));
  }
  if (!text) return std::unexpected(text.error());
  // The text is secret: whatever is wrong with it, no part of it is shown.
  const crypto::KeyTextKind kind = crypto::key_text_kind(*text);
  // The text counts as secret when it is of the SignerKey, Hex64 or RawKey kind, or when
  // may_be_secret flags it.
  const bool secret = kind == crypto::KeyTextKind::SignerKey || kind == crypto::KeyTextKind::Hex64 ||
                      kind == crypto::KeyTextKind::RawKey || crypto::may_be_secret(*text);
  // A secret others can read is refused, as ssh refuses such a private key: it is no longer secret,
  // and using it would hide that.
  struct stat st {};
  // Standard input and anything that is not a regular file are not mode-checked. The mask 077
  // catches any group or other bit, so 0640 and 0604 are both refused while 0600 and 0400 pass.
  if (secret && path != "-" && ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 077) != 0) {
    return fail(ErrorCode::Refused, key_file_too_open_message(path, st.st_mode & 0777));
  }
  auto signer = anchor::NoteSigner::parse(*text);
  // The file's name prefixes the parser's message; the key text itself is not added here.
  if (!signer) return fail(ErrorCode::Malformed, name_of(path) + ": " + signer.error().message);
  return signer;
}

Result<anchor::NoteVerifier> read_verifier_key(std::string_view key_or_path, std::string_view option) {
  const crypto::KeyTextKind kind = crypto::key_text_kind(key_or_path);
  // A verifier key given inline is parsed directly, and the argument is then never tried as a
  // path.
  if (kind == crypto::KeyTextKind::VerifierKey) {
    auto key = anchor::NoteVerifier::parse(key_or_path);
    if (!key) return fail(ErrorCode::Malformed, std::string(option) + ": " + key.error().message);
    return key;
  }
  auto text = read_small_file(key_or_path);
  if (!text) {
    // The argument is no key and names no file that can be read. It is repeated only when it
    // cannot be a part of a key: a secret given here by mistake must not reach a log.
    if (kind != crypto::KeyTextKind::Other) {
      // Any kind other than Other, such as a signer key passed here by mistake, is reported
      // through the verifier parser's own error on the argument.
      auto key = anchor::NoteVerifier::parse(key_or_path);
      return fail(ErrorCode::Malformed, std::string(option) + ": " + key.error().message);
    }
    return fail(ErrorCode::Io, no_verifier_key_message(option, key_or_path));
  }
  auto key = anchor::NoteVerifier::parse(*text);
  if (!key) return fail(ErrorCode::Malformed, name_of(key_or_path) + ": " + key.error().message);
  return key;
}

// Resolves a full id or a prefix against ids, then takes the distance from the start to its first
// match; for example, the third record gives 2.
Result<uint64_t> index_of_record(std::string_view id_text, const std::vector<Digest32>& ids) {
  const auto id = model::resolve_record_id(id_text, ids);
  if (!id) return std::unexpected(id.error());
  return static_cast<uint64_t>(std::find(ids.begin(), ids.end(), *id) - ids.begin());
}

// Accepts only a nonempty run of decimal digits that fits in uint64_t. "12" gives 12, while "",
// "+3", "12x" and a value above 2^64-1 (result_out_of_range) all give nullopt.
std::optional<uint64_t> parse_count(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quillmar::cli

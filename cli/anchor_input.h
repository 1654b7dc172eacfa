// What the anchoring commands (checkpoint, prove, verify, witness, validate) read: a validated
// log or receipt as its record ids, keys, notes and proofs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/anchor/note.h"
#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/receipt/report.h"

namespace quillmar::cli {

// A receipt or a log that validated (clean or tainted), as the ids of its records in order.
struct AnchoredSource {
  receipt::Report report;
  std::vector<Digest32> ids;
};

struct SourceOutcome {
  std::optional<AnchoredSource> source;
  int status = 0;       // the exit status when there is no source: 2 unreadable, 1 does not validate
  std::string message;  // why there is none
};

// `path` is a receipt file ("-" for standard input) or, when `rules_path` is given, a log directory
// read as `log verify` reads it (without its lock, beside a running writer).
SourceOutcome load_anchored_source(const char* path, const char* rules_path);

// A small text file read whole (keys, notes, proofs): "-" is standard input.
[[nodiscard]] Result<std::string> read_small_file(std::string_view path);

// The signer key in the file at `path` (white space around it allowed). A file that group or
// others may read is refused when it holds a secret, as ssh refuses such a private key. No
// refusal shows any part of the file.
[[nodiscard]] Result<anchor::NoteSigner> read_signer_key(std::string_view path);
// A verifier key given as its text, or the path of a file holding it, to the option named
// `option`. No refusal shows an argument or a file that may hold a secret key: a signer key, a
// seed or garbage that may be either, given here by mistake, is told by its kind.
[[nodiscard]] Result<anchor::NoteVerifier> read_verifier_key(std::string_view key_or_path, std::string_view option);

// The position among `ids` of the record a record id, or the start of one, names (the first
// position, should the log hold the id twice).
[[nodiscard]] Result<uint64_t> index_of_record(std::string_view id_text, const std::vector<Digest32>& ids);

// Parses a count argument: decimal digits only.
std::optional<uint64_t> parse_count(std::string_view text);

}  // namespace quillmar::cli

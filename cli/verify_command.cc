// quillmar verify inclusion PROOF --checkpoint NOTE --log-key KEY [TRUST]
// quillmar verify consistency PROOF --old NOTE --new NOTE --log-key KEY [TRUST]
//
// Checks a proof that `quillmar prove` printed against signed checkpoints, without the receipt.
#include <string>
#include <string_view>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/trust_options.h"
#include "core/anchor/checkpoint.h"
#include "core/anchor/merkle.h"
#include "core/anchor/proof.h"
#include "core/anchor/tlog_proof.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Reports the problem together with this command's usage text, through the shared usage_error.
int usage(std::string_view problem) { return usage_error(problem, kVerifyCommand.usage); }

// Errors from reading (ErrorCode::Io) exit as kFailed, and every other error exits as kRefused.
int refuse_or_fail(const Error& e) { return fail_with(e.code == ErrorCode::Io ? kFailed : kRefused, e.message); }

// Reads the note file and opens it as a checkpoint under the trusted keys. A read error passes
// through unchanged. An error from opening keeps its code and gets the file's path excerpt as a
// prefix, so refuse_or_fail can still tell a read failure from a refusal.
Result<anchor::Checkpoint> open_note(const char* path, const anchor::TrustedKeys& trusted) {
  auto text = read_small_file(path);
  if (!text) return std::unexpected(text.error());
  auto checkpoint = anchor::open_checkpoint(*text, trusted);
  if (!checkpoint) return fail(checkpoint.error().code, path_excerpt(path) + ": " + checkpoint.error().message);
  return checkpoint;
}

// Parses the kind and its options, loads the trust options, then reads PROOF and checks it for the
// kind asked for; only a proof that verifies produces its one line through write_output.
int verify_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kVerifyCommand.usage);
  const std::string_view kind = args.empty() ? "" : args[0];
  // The kind must be the first argument, before any option; an empty argument list gets its own
  // message.
  if (kind != "inclusion" && kind != "consistency" && kind != "proof") {
    return usage(kind.empty() ? "verify takes inclusion, consistency or proof"
                              : "unknown proof `" + crypto::shown_value(kind) + "`");
  }
  const char* proof_path = nullptr;
  const char* checkpoint_path = nullptr;
  const char* old_path = nullptr;
  const char* new_path = nullptr;
  const char* record = nullptr;
  TrustOptions trust;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string problem;
    // Trust options are tried first, so every kind takes them. Each other option is taken only for
    // its own kind and only once. For example, a second --old, or --checkpoint given to
    // `consistency`, falls through to the error below because it starts with a dash.
    if (trust.take(args, i, problem)) {
      if (!problem.empty()) return usage(problem);
    } else if (arg == "--checkpoint" && kind == "inclusion" && i + 1 < args.size() && checkpoint_path == nullptr) {
      checkpoint_path = args[++i];
    } else if (arg == "--old" && kind == "consistency" && i + 1 < args.size() && old_path == nullptr) {
      old_path = args[++i];
    } else if (arg == "--new" && kind == "consistency" && i + 1 < args.size() && new_path == nullptr) {
      new_path = args[++i];
    } else if (arg == "--record" && kind == "proof" && i + 1 < args.size() && record == nullptr) {
      record = args[++i];
    } else if ((!arg.starts_with("-") || arg == "-") && proof_path == nullptr) {
      proof_path = args[i];
    } else {
      return usage("unexpected argument `" + crypto::shown_value(arg) + "`");
    }
  }
  if (proof_path == nullptr) return usage("verify needs a PROOF");
  if (kind == "inclusion" && checkpoint_path == nullptr) return usage("verify inclusion needs --checkpoint NOTE");
  if (kind == "consistency" && (old_path == nullptr || new_path == nullptr)) {
    return usage("verify consistency needs --old NOTE and --new NOTE");
  }
  // load() reads the log key whenever no policy is given, so a missing key has to be caught here
  // as a usage error.
  if (const std::string problem = trust.usage_problem(); !problem.empty()) return usage(problem);
  // The keys or policy are loaded before any proof is read, so a key problem is reported first.
  if (auto st = trust.load(); !st) return refuse_or_fail(st.error());
  auto proof_text = read_small_file(proof_path);
  // Any failure to read PROOF exits as kFailed, whatever its error code.
  if (!proof_text) return fail_with(kFailed, proof_text.error().message);

  std::string out;
  if (kind == "proof") {
    auto proof = anchor::parse_tlog_proof(*proof_text);
    if (!proof) return fail_with(kRefused, proof.error().message);
    // For `proof`, the checkpoint is the one carried inside the proof text, opened under the same
    // trust as a NOTE file would be.
    auto checkpoint = anchor::open_checkpoint(proof->checkpoint, trust.trusted());
    if (!checkpoint) return fail_with(kRefused, "the proof's checkpoint: " + checkpoint.error().message);
    std::optional<Digest32> id;
    // The record id comes from the extra line only when that line holds exactly 32 bytes; an extra
    // of 31 bytes, for example, leaves id empty and the proof is refused.
    if (proof->extra && proof->extra->size() == 32) {
      id.emplace();
      std::copy(proof->extra->begin(), proof->extra->end(), id->begin());
    }
    if (!id) return fail_with(kRefused, "the proof names no record: its extra line is not a 32-byte record id");
    // --record is checked only after the proof and its checkpoint are accepted, so a malformed ID
    // shows up as a usage error at that point; a well-formed ID must equal the proof's id.
    if (record != nullptr) {
      const auto wanted = crypto::parse_lower_hex32(record);
      if (!wanted) return usage("--record takes a record id, 64 lowercase hex digits");
      if (*wanted != *id) {
        return fail_with(kRefused, "the proof is for record " + crypto::to_lower_hex(*id) + ", not " + record);
      }
    }
    // No size is taken from the proof here: the index and hashes are checked against the
    // checkpoint's size and root, with the leaf hash of the record id.
    if (auto st = anchor::verify_inclusion(proof->index, checkpoint->size, anchor::leaf_hash(*id), proof->hashes,
                                           checkpoint->root);
        !st) {
      return fail_with(kRefused, "inclusion not proven: " + st.error().message);
    }
    out = "verified: record " + crypto::to_lower_hex(*id) + " is record " + std::to_string(proof->index) +
          " (from 0) of the " + std::to_string(checkpoint->size) + " records of " + excerpt(checkpoint->origin) + "\n";
  } else if (kind == "inclusion") {
    auto proof = anchor::parse_inclusion_proof(*proof_text);
    if (!proof) return fail_with(kRefused, proof.error().message);
    auto checkpoint = open_note(checkpoint_path, trust.trusted());
    if (!checkpoint) return refuse_or_fail(checkpoint.error());
    // The sizes must match before any hashing; for example, a proof for 5 records against a
    // checkpoint of 7 is refused here, and the message gives both counts.
    if (proof->size != checkpoint->size) {
      return fail_with(kRefused, "the proof is for a tree of " + std::to_string(proof->size) +
                                     " records, the checkpoint's has " + std::to_string(checkpoint->size));
    }
    // proof->size equals checkpoint->size by now, so either one serves as the tree size.
    if (auto st = anchor::verify_inclusion(proof->index, proof->size, anchor::leaf_hash(proof->leaf), proof->hashes,
                                           checkpoint->root);
        !st) {
      return fail_with(kRefused, "inclusion not proven: " + st.error().message);
    }
    out = "verified: record " + crypto::to_lower_hex(proof->leaf) + " is record " + std::to_string(proof->index) +
          " (from 0) of the " + std::to_string(checkpoint->size) + " records of " + excerpt(checkpoint->origin) + "\n";
  } else {
    auto proof = anchor::parse_consistency_proof(*proof_text);
    if (!proof) return fail_with(kRefused, proof.error().message);
    // Both notes are opened under the same trusted keys, and each can fail on its own, the old one
    // reported first.
    auto older = open_note(old_path, trust.trusted());
    if (!older) return refuse_or_fail(older.error());
    auto newer = open_note(new_path, trust.trusted());
    if (!newer) return refuse_or_fail(newer.error());
    // The proof's endpoints must be the two checkpoints' sizes; for example, a proof from 3 to 8
    // against checkpoints of 3 and 9 records is refused before its hashes are checked.
    if (proof->from != older->size || proof->to != newer->size) {
      return fail_with(kRefused, "the proof is from " + std::to_string(proof->from) + " to " +
                                     std::to_string(proof->to) + " records, the checkpoints have " +
                                     std::to_string(older->size) + " and " + std::to_string(newer->size));
    }
    // The sizes and roots come from the signed checkpoints, and only the hashes come from the
    // proof.
    if (auto st = anchor::verify_consistency(older->size, newer->size, older->root, newer->root, proof->hashes); !st) {
      return fail_with(kRefused, "consistency not proven: " + st.error().message);
    }
    out = "verified: the " + std::to_string(older->size) + " records of the old checkpoint begin the " +
          std::to_string(newer->size) + " of the new one, for " + excerpt(newer->origin) + "\n";
  }
  // Output is written only after every check has passed; a write error exits as kFailed.
  if (auto st = write_output(out); !st) return fail_with(kFailed, st.error().message);
  return kSuccess;
}

}  // namespace

// The command's entry: its name, synopsis, summary and usage text, with verify_command as the
// function it runs.
const Command kVerifyCommand = {
    .name = "verify",
    .synopsis = "inclusion|consistency|proof PROOF ...",
    .summary = "check a proof against signed checkpoints",
    .usage = "usage: quillmar verify inclusion PROOF --checkpoint NOTE --log-key KEY|--policy FILE [TRUST]\n"
             "       quillmar verify consistency PROOF --old NOTE --new NOTE --log-key KEY|--policy FILE [TRUST]\n"
             "       quillmar verify proof PROOF --log-key KEY|--policy FILE [TRUST] [--record ID]\n"
             "\n"
             "Checks a proof printed by `quillmar prove` (the file PROOF, '-' for standard input)\n"
             "against checkpoint notes, without the receipt. Each note must be signed by the log's\n"
             "verifier key KEY (the key's text, or a file holding it) and name the origin expected.\n"
             "`inclusion`: the record is in the tree of the checkpoint NOTE. `consistency`: the tree\n"
             "of the checkpoint --old is a prefix of the tree of --new. `proof`: PROOF is a self-contained\n"
             "tlog proof (c2sp.org/tlog-proof@v1, as `prove inclusion --format tlog-proof` writes it):\n"
             "its checkpoint is checked as NOTE is, and the record its extra line names (the one --record\n"
             "ID names, when given: 64 hex digits) is in that checkpoint's tree; the record is printed.\n"
             "\n"
             "TRUST:\n"
             "  --origin TEXT       the origin the notes must name (default: the log key's name)\n"
             "  --witness-key KEY   a witness's verifier key (repeatable)\n"
             "  --witnesses K       each note must be cosigned by K of those witnesses (default 0)\n"
             "  --policy FILE       instead of --log-key and the witnesses: a trust policy (log,\n"
             "                      witness, group and quorum lines) the notes must meet\n"
             "\n"
             "Exit status: 0 verified, 1 refused (a note or proof that is malformed or does not\n"
             "verify), 2 a usage error or a file that cannot be read.\n",
    .run = verify_command,
};

}  // namespace quillmar::cli

// quillmar witness cosign NOTE --key FILE --log-key KEY --state DIR [--proof PROOF]
//
// Acts as a witness: cosigns a log's checkpoint only when it extends the history the witness has
// already cosigned for that origin.
#include <optional>
#include <string>
#include <string_view>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/output.h"
#include "core/anchor/proof.h"
#include "core/anchor/witness.h"
#include "core/base/excerpt.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Reports the problem together with this command's usage text, through usage_error.
int usage(std::string_view problem) { return usage_error(problem, kWitnessCommand.usage); }

// Read errors (ErrorCode::Io) exit as kFailed, and all other errors exit as kRefused.
int refuse_or_fail(const Error& e) { return fail_with(e.code == ErrorCode::Io ? kFailed : kRefused, e.message); }

// Parses cosign's arguments and reads the witness's signer key, the log's verifier key, the note
// and any proof. It then hands them all to anchor::cosign with the state directory and writes out
// the cosigned note that cosign returns.
int witness_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kWitnessCommand.usage);
  // cosign is the only subcommand, and it must come first.
  if (args.empty() || std::string_view(args[0]) != "cosign") return usage("witness takes cosign");
  const char* note_path = nullptr;
  const char* key_path = nullptr;
  const char* log_key = nullptr;
  const char* state = nullptr;
  const char* proof_path = nullptr;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Each option needs a following value and is taken only once; a repeat, or a last option with
    // no value, falls to the unexpected-argument error because it starts with a dash.
    const bool has_value = i + 1 < args.size();
    if (arg == "--key" && has_value && key_path == nullptr) {
      key_path = args[++i];
    } else if (arg == "--log-key" && has_value && log_key == nullptr) {
      log_key = args[++i];
    } else if (arg == "--state" && has_value && state == nullptr) {
      state = args[++i];
    } else if (arg == "--proof" && has_value && proof_path == nullptr) {
      proof_path = args[++i];
    } else if ((!arg.starts_with("-") || arg == "-") && note_path == nullptr) {
      // The first plain argument, or '-', is NOTE.
      note_path = args[i];
    } else {
      return usage("unexpected argument `" + crypto::shown_value(arg) + "`");
    }
  }
  // Of all the arguments, only --proof may be left out.
  if (note_path == nullptr || key_path == nullptr || log_key == nullptr || state == nullptr) {
    return usage("witness cosign takes NOTE --key FILE --log-key KEY --state DIR");
  }
  // The keys are read before the note, so a bad key is reported even when NOTE cannot be read.
  auto witness = read_signer_key(key_path);
  if (!witness) return refuse_or_fail(witness.error());
  auto log = read_verifier_key(log_key, "--log-key");
  if (!log) return refuse_or_fail(log.error());
  auto note = read_small_file(note_path);
  // A note that cannot be read exits as kFailed, whatever its error code.
  if (!note) return fail_with(kFailed, note.error().message);
  std::optional<anchor::ConsistencyProof> proof;
  // Without --proof, cosign receives a null proof pointer; a proof that does not parse is refused
  // before cosign runs.
  if (proof_path != nullptr) {
    auto text = read_small_file(proof_path);
    if (!text) return fail_with(kFailed, text.error().message);
    auto parsed = anchor::parse_consistency_proof(*text);
    if (!parsed) return fail_with(kRefused, parsed.error().message);
    proof = std::move(*parsed);
  }
  // The request points at locals that outlive the call. Whatever cosign returns is written out
  // unchanged, and any error it gives is mapped by refuse_or_fail.
  auto cosigned = anchor::cosign(state, anchor::CosignRequest{*note, &*log, &*witness, proof ? &*proof : nullptr});
  if (!cosigned) return refuse_or_fail(cosigned.error());
  if (auto st = write_output(*cosigned); !st) return fail_with(kFailed, st.error().message);
  return kSuccess;
}

}  // namespace

// The command's entry, with witness_command as the function it runs.
const Command kWitnessCommand = {
    .name = "witness",
    .synopsis = "cosign NOTE ...",
    .summary = "cosign a checkpoint that extends the history already cosigned",
    .usage = "usage: quillmar witness cosign NOTE --key FILE --log-key KEY --state DIR [--proof PROOF]\n"
             "\n"
             "Acts as a witness with the signer key in FILE: checks that the checkpoint NOTE is signed\n"
             "by the log's verifier key KEY (its text, or a file holding it), and prints it with the\n"
             "witness's own signature line added, but only for a history consistent with the last\n"
             "checkpoint the witness cosigned for that origin, which DIR keeps (made when missing,\n"
             "written durably, one file an origin). The first checkpoint of an origin is taken as it\n"
             "is; a later one needs PROOF, a consistency proof from the size DIR holds (`quillmar prove\n"
             "consistency SOURCE --from M`). A smaller size, or the same size with another root, is\n"
             "refused as a split view. The cosignature is a plain Ed25519 note signature: any\n"
             "signed-note client verifies it.\n"
             "\n"
             "Exit status: 0 cosigned, 1 refused (a history that is not consistent, a signature that\n"
             "does not verify, a malformed note, key or proof), 2 a usage or I/O error.\n",
    .run = witness_command,
};

}  // namespace quillmar::cli

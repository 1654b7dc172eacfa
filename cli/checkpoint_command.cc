// quillmar checkpoint SOURCE --key FILE [--origin TEXT] [--rules FILE]
//
// Prints the checkpoint of a receipt or a log directory, signed with the log's key: a signed note
// stating the log's origin, its number of records and the Merkle root of their ids.
#include <string>
#include <string_view>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/output.h"
#include "core/anchor/checkpoint.h"
#include "core/anchor/merkle.h"
#include "core/base/excerpt.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

int usage(std::string_view problem) { return usage_error(problem, kCheckpointCommand.usage); }

// Options may come in any order, each at most once. A repeated --key, --origin or --rules, an
// option missing its value, or a second positional argument is a usage error, and "-" alone counts
// as SOURCE.
int checkpoint_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kCheckpointCommand.usage);
  const char* source = nullptr;
  const char* key_path = nullptr;
  const char* origin = nullptr;
  const char* rules = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--key" && has_value && key_path == nullptr) {
      key_path = args[++i];
    } else if (arg == "--origin" && has_value && origin == nullptr) {
      origin = args[++i];
    } else if (arg == "--rules" && has_value && rules == nullptr) {
      rules = args[++i];
    } else if ((!arg.starts_with("-") || arg == "-") && source == nullptr) {
      source = args[i];
    } else {
      // The argument goes through shown_value rather than being printed as typed.
      return usage("unexpected argument `" + crypto::shown_value(arg) + "`");
    }
  }
  if (source == nullptr || key_path == nullptr) return usage("checkpoint takes SOURCE --key FILE");

  // The key is read and the origin checked before the source is loaded, so a bad key is refused
  // without reading a log. Io errors exit 2; every other key error, such as a group-readable file
  // or a malformed key, exits 1.
  auto signer = read_signer_key(key_path);
  if (!signer) return fail_with(signer.error().code == ErrorCode::Io ? kFailed : kRefused, signer.error().message);
  if (origin != nullptr) {
    if (auto st = anchor::check_origin(origin); !st) return fail_with(kRefused, st.error().message);
  }
  SourceOutcome loaded = load_anchored_source(source, rules);
  // The status comes from the outcome: 2 when the source is unreadable, 1 when it does not
  // validate.
  if (!loaded.source) return fail_with(loaded.status, loaded.message);

  const std::vector<Digest32>& ids = loaded.source->ids;
  // Without --origin, the origin is the signer key's name. The size is the number of records, the
  // root is the Merkle root over the ids in log order, and the last member is left empty.
  const anchor::Checkpoint checkpoint{origin != nullptr ? std::string(origin) : signer->name(), ids.size(),
                                      anchor::MerkleTree::from_ids(ids).root(), {}};
  auto note = anchor::sign_checkpoint(checkpoint, *signer);
  // A checkpoint that cannot be signed counts as refused (exit 1), not as an I/O failure.
  if (!note) return fail_with(kRefused, note.error().message);
  if (auto st = write_output(*note); !st) return fail_with(kFailed, st.error().message);
  return kSuccess;
}

}  // namespace

const Command kCheckpointCommand = {
    .name = "checkpoint",
    .synopsis = "SOURCE --key FILE [OPTIONS]",
    .summary = "sign a checkpoint of a receipt or a log",
    .usage = "usage: quillmar checkpoint SOURCE --key FILE [--origin TEXT] [--rules FILE]\n"
             "\n"
             "Prints the checkpoint of SOURCE signed with the signer key in FILE: a signed note whose\n"
             "text is three lines, the origin (TEXT, by default the key's name), the number of\n"
             "records and the base64 Merkle root of their ids (leaves SHA-256(0x00 || id), nodes\n"
             "SHA-256(0x01 || left || right)). SOURCE is a receipt file ('-' reads standard input),\n"
             "or with --rules a log directory, read as `log verify` reads it. A SOURCE that does not\n"
             "validate is refused.\n"
             "\n"
             "Exit status: 0 printed, 1 a SOURCE that does not validate or a key or origin that is\n"
             "refused, 2 a usage error or input that cannot be read.\n",
    .run = checkpoint_command,
};

}  // namespace quillmar::cli

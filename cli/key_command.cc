// quillmar key generate NAME -o FILE   a new Ed25519 signer key in FILE; prints its verifier key
// quillmar key verifier FILE           prints the verifier key of the signer key in FILE
//
// Keys are in the signed-note text form, so keys made by other implementations of that form work
// here, and ours there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/output.h"
#include "core/anchor/note.h"
#include "core/base/excerpt.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// Usage errors name the problem, then print the key command's usage.
int usage(std::string_view problem) { return usage_error(problem, kKeyCommand.usage); }

// The secret goes to a new file only the owner can read; an existing file is never replaced.
Status write_secret(const char* path, std::string_view text) {
  // O_EXCL refuses an existing file, O_NOFOLLOW refuses a symbolic link at the path, and mode 0600
  // leaves the new file readable by its owner alone.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return fail(ErrorCode::Io, path_excerpt(path) + " exists; a key file is never overwritten");
    return fail(ErrorCode::Io, "cannot create " + path_excerpt(path) + ": " + std::strerror(errno));
  }
  bool ok = true;
  // Partial writes continue with the rest, an interrupted write is retried, and a write of zero
  // bytes counts as a failure so the loop cannot spin.
  for (std::string_view rest = text; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<size_t>(n));
  }
  // errno is taken from the write loop before fsync and close can set it again.
  const int err = errno;
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path);
    return fail(ErrorCode::Io, "cannot write " + path_excerpt(path) + ": " + std::strerror(err));
  }
  return {};
}

// The first argument picks the action; anything else, including nothing, is a usage error naming
// what was given.
int key_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kKeyCommand.usage);
  const std::string_view action = args.empty() ? "" : args[0];
  if (action == "generate") {
    const char* name = nullptr;
    const char* out = nullptr;
    bool witness = false;
    // -o needs a following value and --witness may appear once; the first argument not starting
    // with '-' is NAME, and a second one, or any other dash argument, is refused.
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string_view arg = args[i];
      if (arg == "-o" && i + 1 < args.size() && out == nullptr) {
        out = args[++i];
      } else if (arg == "--witness" && !witness) {
        witness = true;
      } else if (!arg.starts_with("-") && name == nullptr) {
        name = args[i];
      } else {
        return usage("unexpected argument `" + crypto::shown_value(arg) + "`");
      }
    }
    if (name == nullptr || out == nullptr) return usage("key generate takes NAME -o FILE [--witness]");
    auto key = anchor::generate_key(name, witness ? anchor::KeyType::Cosignature : anchor::KeyType::Ed25519);
    // An I/O error maps to kFailed; any other error, such as a refused name, maps to kRefused,
    // matching the usage's split between statuses 1 and 2.
    if (!key) return fail_with(key.error().code == ErrorCode::Io ? kFailed : kRefused, key.error().message);
    // The signer key is stored before the verifier key is printed, so nothing is printed unless
    // the key file was written and synced.
    if (auto st = write_secret(out, key->signer + "\n"); !st) return fail_with(kFailed, st.error().message);
    if (auto st = write_output(key->verifier + "\n"); !st) return fail_with(kFailed, st.error().message);
    return kSuccess;
  }
  if (action == "verifier") {
    // Exactly the action word and one FILE.
    if (args.size() != 2) return usage("key verifier takes one FILE");
    auto signer = read_signer_key(args[1]);
    // The same mapping as for generate: an unreadable file is kFailed, a key that is refused is
    // kRefused.
    if (!signer) return fail_with(signer.error().code == ErrorCode::Io ? kFailed : kRefused, signer.error().message);
    if (auto st = write_output(signer->verifier_text() + "\n"); !st) return fail_with(kFailed, st.error().message);
    return kSuccess;
  }
  return usage(action.empty() ? "key takes generate or verifier" : "unknown action `" + crypto::shown_value(action) + "`");
}

}  // namespace

// The registered command; its usage text serves both --help and every usage error from
// key_command.
const Command kKeyCommand = {
    .name = "key",
    .synopsis = "generate|verifier ...",
    .summary = "make an Ed25519 signer key, or show a key's verifier key",
    .usage = "usage: quillmar key generate NAME -o FILE [--witness]\n"
             "       quillmar key verifier FILE\n"
             "\n"
             "`generate` makes a new Ed25519 key named NAME (a log's origin, a witness's or an\n"
             "actor's name: no spaces, no '+', no control, invisible or bidirectional characters),\n"
             "writes its signer key PRIVATE+KEY+NAME+HASH+KEY to FILE, a new file only its owner\n"
             "can read (an existing FILE is never overwritten), and prints the verifier key\n"
             "NAME+HASH+KEY that others check signatures with. `verifier` prints the verifier key\n"
             "of the signer key in FILE, which only its owner may read (else: `chmod 600 FILE`).\n"
             "Keys are in the signed-note form: keys made by other signed-note tools work here.\n"
             "The same keys sign records: the signer key text goes to the Python Writer's signers,\n"
             "the verifier key to `quillmar rules init --key ACTOR=KEY`. With --witness the key is\n"
             "a witness's cosignature key (signature type 0x04): `witness cosign` signs timestamped\n"
             "cosignatures (cosignature/v1) with it, which verifiers check with its verifier key; it\n"
             "signs no checkpoint and no record.\n"
             "\n"
             "Exit status: 0 success, 1 a name or key file that is refused, 2 a usage or I/O error.\n",
    .run = key_command,
};

}  // namespace quillmar::cli

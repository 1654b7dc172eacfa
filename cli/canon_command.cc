// quillmar canon [FILE]: the canonical form of one JSON document.
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "core/json/canonical_text.h"

namespace quillmar::cli {
namespace {

// Reads FILE, or standard input when none is given, up to kMaxCanonBytes and streams its canonical
// form. Exit 1 is kept for a document that is JSON but has no canonical form; every other problem
// exits 2.
int canon(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kCanonCommand.usage);
  if (args.size() > 1) return usage_error("canon takes one FILE at most", kCanonCommand.usage);
  const std::string_view path = args.empty() ? "-" : args[0];
  auto input = Input::read(path, kMaxCanonBytes);
  if (!input) return fail_with(kFailed, input.error().message);
  // The canonical form goes out as it is made (a long list a megabyte at a time), so it is never
  // held whole beside the text.
  OutputBuffer out;
  // Keeps the last status the sink returned, so that an output error can be told apart from a
  // parse error. The callback hands that status back to canonicalize_to, and it is checked before
  // the parse result so that a write failure is reported as such.
  Status written;
  auto canonical = json::canonicalize_to(input->padded(), [&](std::string_view piece) -> Status {
    written = out.append(piece);
    return written;
  });
  if (!written) return fail_with(kFailed, written.error().message);
  // NotCanonical means well-formed JSON with a number outside the range; any other error is
  // treated as malformed input.
  if (!canonical) {
    if (canonical.error().code == ErrorCode::NotCanonical) return fail_with(kRefused, canonical.error().message);
    return fail_with(kFailed, "malformed JSON: " + canonical.error().message);
  }
  // The final pieces stay in the buffer until flush, and a flush error fails the command even
  // though the document was canonical.
  if (auto st = out.flush(); !st) return fail_with(kFailed, st.error().message);
  return kSuccess;
}

}  // namespace

const Command kCanonCommand = {
    .name = "canon",
    .synopsis = "[FILE]",
    .summary = "the canonical JSON (RFC 8785) of one document",
    .usage = "usage: quillmar canon [FILE]\n"
             "\n"
             "Writes the canonical form (RFC 8785, JSON Canonicalization Scheme, with the I-JSON number\n"
             "range) of the JSON document in FILE to standard output. Without FILE, or with '-', the\n"
             "document is read from standard input. The canonical form of a long array goes out as it\n"
             "is made: when such a document is refused, part of its canonical form may have been\n"
             "written before the message.\n"
             "\n"
             "Exit status: 0 written; 1 the document has no canonical form (a number outside the\n"
             "range); 2 a usage error, input that cannot be read or is not well-formed JSON, or an\n"
             "output error.\n",
    .run = canon,
};

}  // namespace quillmar::cli

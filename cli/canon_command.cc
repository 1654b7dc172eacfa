// quillmar canon [FILE]: the canonical form of one JSON document.
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "core/json/canonical_text.h"

namespace quillmar::cli {
namespace {

int canon(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kCanonCommand.usage);
  if (args.size() > 1) return usage_error("canon takes one FILE at most", kCanonCommand.usage);
  const std::string_view path = args.empty() ? "-" : args[0];
  auto input = Input::read(path);
  if (!input) return fail_with(kFailed, input.error().message);
  // The canonical form is rarely longer than the text (only numbers written out in full grow):
  // a buffer of the text's size spares the output most of its growth.
  std::string buffer;
  buffer.reserve(input->text().size() + 64);
  advise_huge_pages(buffer.data(), buffer.capacity());
  auto canonical = json::canonicalize(input->padded(), std::move(buffer));
  if (!canonical) {
    if (canonical.error().code == ErrorCode::NotCanonical) return fail_with(kRefused, canonical.error().message);
    return fail_with(kFailed, "malformed JSON: " + canonical.error().message);
  }
  // Objects out of order are put in order as the bytes go out: the whole is never built twice.
  OutputBuffer out;
  auto written = canonical->write_to([&](std::string_view piece) { return out.append(piece); });
  if (written) written = out.flush();
  if (!written) return fail_with(kFailed, written.error().message);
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
             "document is read from standard input.\n"
             "\n"
             "Exit status: 0 written; 1 the document has no canonical form (a number outside the\n"
             "range); 2 a usage error, input that cannot be read or is not well-formed JSON, or an\n"
             "output error.\n",
    .run = canon,
};

}  // namespace quillmar::cli

// Everything the tool writes goes through here: a command's output to standard output, and
// messages to standard error, every one starting with the same prefix.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"
#include "core/base/error.h"

namespace quillmar::cli {

inline constexpr std::string_view kMessagePrefix = "quillmar: ";

// Writes all of `bytes` to standard output; an error names what failed.
[[nodiscard]] Status write_output(std::string_view bytes);

// Whether standard output's reader has gone (a closed pipe: `quillmar show r.json | head -2`).
// Writes then fail with EPIPE rather than end the process: SIGPIPE is ignored from the start.
bool standard_output_closed();

// For a command whose output is all it does, after a failed write: when the reader has gone, the
// command has nothing left to do and ends quietly with status 0, as `cat` or `grep` do under
// `head`; any other failure is reported and gives `status`.
int output_failure(int status, const Error& error);

// Standard output taken in pieces of any size: small ones gathered into one write, large ones
// written as they are, without a copy.
class OutputBuffer {
 public:
  OutputBuffer();
  [[nodiscard]] Status append(std::string_view piece);
  // Writes what is gathered; call once after the last piece.
  [[nodiscard]] Status flush();

 private:
  std::string pending_;
};

// "quillmar: <message>" and a newline on standard error.
void report(std::string_view message);

// Reports `message` and returns `status`, for `return fail_with(kFailed, ...)`.
int fail_with(int status, std::string_view message);

// A usage error: what is wrong, then the usage text, on standard error; status kFailed.
int usage_error(std::string_view problem, std::string_view usage);

// A text asked for (`--help`, `--version`) or a command's whole answer on standard output; a failed
// write is reported and gives status kFailed, except a closed pipe (output_failure).
int print_text(std::string_view text);

// True when `args` asks for the command's help (`--help` or `-h` among them).
bool asks_for_help(std::span<char* const> args);

}  // namespace quillmar::cli

/*
 * Writes command output and messages straight to file descriptors. A failed write to standard
 * output because the reader left (EPIPE) sets a flag; `output_failure` and
 * `standard_output_closed` then let the command end with success. `OutputBuffer` gathers small
 * pieces into one buffer of up to 1 MiB before writing them out. Messages go to standard error
 * behind the prefix, and a failure to write them is ignored.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillmar::cli {
namespace {

// write(2) until every byte is out or it fails for good.
bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A write interrupted by a signal is tried again rather than reported.
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Set once a write to standard output found its reader gone; it stays gone.
bool output_closed = false;

}  // namespace

Status write_output(std::string_view bytes) {
  int error = 0;
  if (!write_all(STDOUT_FILENO, bytes, error)) {
    // EPIPE reaches here as an error, not a signal, because `main` ignores SIGPIPE.
    if (error == EPIPE) output_closed = true;
    return fail(ErrorCode::Io, std::string("cannot write output: ") + std::strerror(error));
  }
  return {};
}

bool standard_output_closed() { return output_closed; }

int output_failure(int status, const Error& error) {
  // Once the reader has gone, a failed write is not reported and the command ends with success.
  if (output_closed) return kSuccess;
  return fail_with(status, error.message);
}

namespace {
constexpr size_t kGather = size_t{1} << 20;
}  // namespace

OutputBuffer::OutputBuffer() { pending_.reserve(kGather); }

Status OutputBuffer::append(std::string_view piece) {
  if (pending_.size() + piece.size() <= kGather) {
    pending_.append(piece);
    return {};
  }
  if (auto st = flush(); !st) return st;
  // After a flush, a large piece bypasses the buffer. With 900 KiB pending, a 200 KiB piece is
  // appended after the flush, but a 600 KiB piece (at least 512 KiB) is written directly.
  if (piece.size() >= kGather / 2) return write_output(piece);
  pending_.append(piece);
  return {};
}

Status OutputBuffer::flush() {
  auto st = write_output(pending_);
  // The pending bytes are dropped even when the write fails, so a retry never sends them twice.
  pending_.clear();
  return st;
}

void report(std::string_view message) {
  std::string line(kMessagePrefix);
  line.append(message);
  line.push_back('\n');
  int ignored = 0;
  (void)write_all(STDERR_FILENO, line, ignored);  // nowhere left to report a failure to
}

int fail_with(int status, std::string_view message) {
  report(message);
  return status;
}

int usage_error(std::string_view problem, std::string_view usage) {
  report(problem);
  int ignored = 0;
  (void)write_all(STDERR_FILENO, usage, ignored);
  return kFailed;
}

int print_text(std::string_view text) {
  if (auto st = write_output(text); !st) return output_failure(kFailed, st.error());
  return kSuccess;
}

bool asks_for_help(std::span<char* const> args) {
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace quillmar::cli

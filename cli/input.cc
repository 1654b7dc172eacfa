#include "cli/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/base/excerpt.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// The first buffer for input of unknown length; it doubles as it fills.
constexpr size_t kFirstRead = size_t{1} << 16;

std::string name_of(std::string_view path) {
  return path == "-" ? std::string("standard input") : path_excerpt(path);
}

[[nodiscard]] std::unexpected<Error> io_error(std::string_view what, std::string_view path, int err) {
  return fail(ErrorCode::Io, std::string(what) + " " + name_of(path) + ": " + std::strerror(err));
}

[[nodiscard]] std::unexpected<Error> too_large(std::string_view path, size_t max_bytes, std::string_view holder) {
  return fail(ErrorCode::Io, name_of(path) + " is larger than " + std::to_string(max_bytes) + " bytes, the most " +
                                 std::string(holder) + " may hold");
}

[[nodiscard]] std::unexpected<Error> fifo_refused(std::string_view path) {
  return fail(ErrorCode::Io, name_of(path) +
                                 " is a FIFO (named pipe), which is not read: give a regular file, or '-' with the "
                                 "data on standard input");
}

// Opens `path` without waiting: the open of a FIFO would block until a writer came.
int open_without_waiting(std::string_view path) {
  for (;;) {
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Closes a descriptor this code opened (never standard input).
struct OwnedFd {
  int fd;
  bool owned;
  ~OwnedFd() {
    if (owned && fd >= 0) ::close(fd);
  }
};

}  // namespace

void advise_huge_pages(void* data, size_t size) {
  // The advice covers whole pages only. Given for a whole mapping, it leaves the mapping one region
  // (which mremap needs); the kernel backs the aligned 2 MiB stretches inside with huge pages.
  if (size < kHugePage) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size + page - 1) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Input::Input(Input&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      over_limit_(std::exchange(other.over_limit_, false)),
      known_length_(std::exchange(other.known_length_, std::nullopt)) {}

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    over_limit_ = std::exchange(other.over_limit_, false);
    known_length_ = std::exchange(other.known_length_, std::nullopt);
  }
  return *this;
}

Input::~Input() { release(); }

void Input::release() {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
}

bool Input::reserve(size_t capacity, bool huge) {
  // Anonymous memory starts zeroed, so the padding after the text is readable and holds zeros.
  const size_t bytes = capacity + json::kReadPadding;
  void* p = data_ == nullptr ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);  // moves pages, copies nothing
  if (p == MAP_FAILED) return false;
  // Huge pages for a buffer of known size, where they save most of the page faults. A buffer that
  // grows with its input is left to the kernel: compacting memory for huge pages over and over as
  // it doubles costs more than they save.
  if (huge) advise_huge_pages(p, bytes);
  data_ = static_cast<char*>(p);
  capacity_ = bytes;
  return true;
}

Result<Input> Input::read(std::string_view path, size_t max_bytes, std::string_view holder) {
  auto in = read_up_to(path, max_bytes);
  if (in && in->over_limit()) return too_large(path, std::min(max_bytes, json::kMaxTextSize), holder);
  return in;
}

Result<Input> Input::read_up_to(std::string_view path, size_t max_bytes) {
  const size_t limit = std::min(max_bytes, json::kMaxTextSize);
  const bool is_stdin = path == "-";
  OwnedFd fd{is_stdin ? STDIN_FILENO : open_without_waiting(path), !is_stdin};
  if (fd.fd < 0) {
    // An argument that names nothing is repeated only when it cannot be a key given in the wrong
    // place (a signer key text or a seed where a file goes): a secret must not reach a log.
    const int err = errno;
    if (err == ENOENT && crypto::may_be_secret(path)) {
      return fail(ErrorCode::Io, "cannot open " + crypto::shown_value(path) + ": " + std::strerror(err));
    }
    return io_error("cannot open", path, err);
  }

  struct stat st {};
  if (fstat(fd.fd, &st) != 0) return io_error("cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) return io_error("cannot read", path, EISDIR);
  // Standard input may be a pipe; a path naming one is refused rather than waited on.
  if (!is_stdin && S_ISFIFO(st.st_mode)) return fifo_refused(path);
  // Blocking reads from here on: a device such as a terminal would otherwise read as unavailable.
  if (!is_stdin && ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return io_error("cannot read", path, errno);
  }
  // A regular file read from its start has a length to check against; standard input may already
  // be partly read, and a pipe or a device has none.
  const bool sized = S_ISREG(st.st_mode) && (!is_stdin || lseek(fd.fd, 0, SEEK_CUR) == 0);
  Input in;
  if (sized && static_cast<uint64_t>(st.st_size) > limit) {
    in.over_limit_ = true;
    in.known_length_ = static_cast<uint64_t>(st.st_size);
    return in;
  }
  const size_t expected = sized ? static_cast<size_t>(st.st_size) : 0;

  // One byte more than the length, so that a file that grew is seen without a second buffer.
  if (!in.reserve(sized ? expected + 1 : std::min(kFirstRead, limit + 1), sized)) {
    return io_error("cannot read", path, ENOMEM);
  }
  for (;;) {
    if (in.size_ > limit) {
      // One byte past the limit: nothing more is read, and the bytes held so far go.
      in.release();
      in.size_ = in.capacity_ = 0;
      in.over_limit_ = true;
      return in;
    }
    size_t room = in.capacity_ - json::kReadPadding - in.size_;
    if (room == 0) {
      if (sized) break;  // grown past its length: refused below
      const size_t grown = std::min(2 * (in.capacity_ - json::kReadPadding), limit + 1);
      if (!in.reserve(grown, false)) return io_error("cannot read", path, ENOMEM);
      continue;
    }
    // Input without an end stops one byte past the limit, not when memory runs out.
    room = std::min(room, limit + 1 - in.size_);
    const ssize_t n = ::read(fd.fd, in.data_ + in.size_, room);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("cannot read", path, errno);
    }
    in.size_ += static_cast<size_t>(n);
  }
  if (sized && in.size_ != expected) {
    return fail(ErrorCode::Io, name_of(path) + " changed while it was read: " + std::to_string(expected) +
                                   " bytes were expected, " + (in.size_ > expected ? "more" : std::to_string(in.size_)) +
                                   " were read");
  }
  return in;
}

}  // namespace quillmar::cli

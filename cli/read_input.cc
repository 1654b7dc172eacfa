#include "cli/read_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quillmar::cli {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kFirstRead = size_t{1} << 16;
// Files larger than this are mapped rather than read: no copy of the text.
constexpr size_t kMapFile = size_t{1} << 20;

}  // namespace

void advise_huge_pages(void* data, size_t size) {
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Input::~Input() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

bool Input::map_file(int fd, size_t size) {
  // An anonymous mapping one padding longer than the file, with the file mapped over its start:
  // the bytes after the end of the file, in its last page or the next, read as zeros.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t capacity = (size + json::kReadPadding + page - 1) / page * page;
  void* region = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return false;
  if (mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
    munmap(region, capacity);
    return false;
  }
  data_ = static_cast<char*>(region);
  size_ = size;
  capacity_ = capacity;
  return true;
}

bool Input::reserve(size_t capacity) {
  void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  advise_huge_pages(p, capacity);
  if (data_ != nullptr) {
    std::memcpy(p, data_, size_);
    munmap(data_, capacity_);
  }
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  return true;
}

bool Input::read(const char* path, std::string& error) {
  const bool is_stdin = std::strcmp(path, "-") == 0;
  const std::string what = is_stdin ? std::string("standard input") : path;
  const int fd = is_stdin ? STDIN_FILENO : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + what + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  size_t expected = kFirstRead;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    expected = static_cast<size_t>(st.st_size) + 1;
    // Standard input may already be partly read, so only a named file is mapped (from its start).
    if (!is_stdin && expected > kMapFile && map_file(fd, static_cast<size_t>(st.st_size))) {
      ::close(fd);
      return true;
    }
  }
  bool ok = reserve(expected + json::kReadPadding);
  int err = ok ? 0 : errno;
  while (ok) {
    if (size_ + json::kReadPadding == capacity_) {
      // Full (standard input, or a file that grew): double, keeping the padding spare.
      if (!reserve(2 * capacity_)) {
        err = errno;
        ok = false;
        break;
      }
    }
    const ssize_t n = ::read(fd, data_ + size_, capacity_ - json::kReadPadding - size_);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ok = false;
      break;
    }
    size_ += static_cast<size_t>(n);
  }
  if (!is_stdin) ::close(fd);
  if (!ok) {
    error = "cannot read " + what + ": " + std::strerror(err);
    return false;
  }
  // Mapped memory starts zeroed, so the padding after the text is readable and holds zeros.
  return true;
}

}  // namespace quillmar::cli

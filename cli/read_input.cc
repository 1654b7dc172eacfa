#include "cli/read_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillmar::cli {

bool read_all(const char* path, std::string& out, std::string& error) {
  const bool is_stdin = std::strcmp(path, "-") == 0;
  FILE* f = is_stdin ? stdin : std::fopen(path, "rb");
  if (f == nullptr) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  const int err = errno;
  if (!is_stdin) std::fclose(f);
  if (bad) {
    error = std::string("cannot read ") + (is_stdin ? "standard input" : path) + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace quillmar::cli

// Reading a command's input document: a file, or standard input for "-".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json_reader.h"

namespace quillmar::cli {

// The whole input in one buffer with the reader's padding after it, so a document is parsed in
// place. A large file is mapped, not copied; a large standard input is read into mapped memory
// advised for huge pages.
class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads the whole of `path` ("-" is standard input); false with a message in `error`.
  bool read(const char* path, std::string& error);

  std::string_view text() const { return {data_, size_}; }
  json::PaddedText padded() const { return {text()}; }

 private:
  bool reserve(size_t capacity);  // keeps the bytes read so far
  bool map_file(int fd, size_t size);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes mapped, padding included
};

// Advises the kernel to back the large allocation [data, data + size) with huge pages, where
// it can; a hint, without effect on small ranges.
void advise_huge_pages(void* data, size_t size);

}  // namespace quillmar::cli

// A command's input document: a file, or standard input for "-", read whole into one buffer with
// the reader's padding after it, so the document is parsed in place.
//
// The bytes are read, not mapped: a mapped file that shrinks while it is parsed would fault (SIGBUS)
// on the pages past its new end. A regular file is read with one read into a buffer sized from its
// length, and a file whose length changes while it is read is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/json/json_reader.h"

namespace quillmar::cli {

// Every input has a bound, fixed before its first byte is read, so that a device without an end
// (/dev/zero) or a huge file costs no more than its bound.
// Receipts and rules: no document of this system is larger than the largest receipt, which holds
// its rules and records.
inline constexpr size_t kMaxDocumentBytes = size_t{64} << 20;
// Any JSON document given to `canon`, which serves documents of other systems too (its benchmarks
// canonicalise 256 MB): larger than any of ours, far below the reader's own 4 GiB.
inline constexpr size_t kMaxCanonBytes = size_t{512} << 20;
// A key, a signed note or a proof.
inline constexpr size_t kMaxSmallFileBytes = size_t{1} << 20;

class Input {
 public:
  // Reads the whole of `path` ("-" is standard input), which may hold at most `max_bytes` (never
  // more than the reader can take): a larger file is refused from its length, before it is read;
  // input without a length (a pipe, a device) once it grows past the limit, and never read
  // further. `holder` names what the limit is for in the refusal ("a document", "a receipt").
  // A FIFO named by `path` is refused when it is opened, never waited on: its data comes through
  // standard input ("-") instead.
  [[nodiscard]] static Result<Input> read(std::string_view path, size_t max_bytes,
                                          std::string_view holder = "a document");
  // The same, except that input past the limit is no error: it comes back without its bytes,
  // `over_limit()` set, and its length when it has one (a regular file read from its start).
  [[nodiscard]] static Result<Input> read_up_to(std::string_view path, size_t max_bytes);

  bool over_limit() const { return over_limit_; }
  std::optional<uint64_t> known_length() const { return known_length_; }

  Input(Input&& other) noexcept;
  Input& operator=(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  std::string_view text() const { return {data_, size_}; }
  json::PaddedText padded() const { return {text()}; }

 private:
  Input() = default;
  // Grows the buffer to hold `capacity` bytes of text and the padding, keeping what was read;
  // `huge`: backed by huge pages where the kernel can.
  [[nodiscard]] bool reserve(size_t capacity, bool huge);
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;      // bytes read
  size_t capacity_ = 0;  // bytes mapped, padding included
  bool over_limit_ = false;
  std::optional<uint64_t> known_length_;  // of input over the limit, when it has one
};

// Advises the kernel to back the large allocation [data, data + size) with huge pages, where it
// can; a hint, without effect on small ranges.
void advise_huge_pages(void* data, size_t size);

}  // namespace quillmar::cli

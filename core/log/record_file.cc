/*
 * Reads a record file from its current position into a buffer with the reader's padding after it,
 * refusing a file found longer than the limit.
 */
#include "core/log/record_file.h"

#include <algorithm>
#include <limits>

namespace quillmar::log {

Result<RecordFileBytes> read_record_file(File& file, uint64_t max_log_bytes) {
  auto length = file.size();
  if (!length) return fail_io(length.error());
  if (*length > max_log_bytes) return fail(LogError::log_too_large(*length, max_log_bytes));

  // Reading stops one byte past the limit, which is enough to see that the file grew too long; at
  // the largest limit there is no such byte.
  const uint64_t cap = max_log_bytes == std::numeric_limits<uint64_t>::max() ? max_log_bytes : max_log_bytes + 1;
  RecordFileBytes bytes;
  // One byte more than the length, so that the end is seen without growing the buffer.
  uint64_t want = std::min<uint64_t>(*length + 1, cap);
  for (;;) {
    if (bytes.buffer.size() < want + json::kReadPadding) bytes.buffer.resize(want + json::kReadPadding);
    auto n = file.read({reinterpret_cast<uint8_t*>(bytes.buffer.data()) + bytes.size, want - bytes.size});
    if (!n) return fail_io(n.error());
    if (*n == 0) break;
    bytes.size += *n;
    if (bytes.size == cap) break;
    // A file that grew past its stated length doubles the window; for example, length 10 gives 11,
    // then 22, but never more than cap.
    if (bytes.size == want) want = std::min<uint64_t>(want * 2, cap);
  }
  if (bytes.size > max_log_bytes) return fail(LogError::log_too_large(bytes.size, max_log_bytes));
  return bytes;
}

}  // namespace quillmar::log

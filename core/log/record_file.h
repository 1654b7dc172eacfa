// Reading the record file whole, within the size limit, into memory the frame reader can parse in
// place. Shared by the writer's open and by read-only looks at a log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/log/file.h"
#include "core/log/log_error.h"

namespace quillmar::log {

struct RecordFileBytes {
  std::string buffer;  // the bytes read, then the reader's padding
  uint64_t size = 0;   // how many bytes were read
  json::PaddedText text() const { return {std::string_view(buffer.data(), size)}; }
};

// Reads `file` from its current position to its end. A file longer than `max_log_bytes` is refused
// with `LogTooLarge`, before reading when its length says so, and while reading when it grew: never
// more than one byte past the limit is read.
[[nodiscard]] Result<RecordFileBytes> read_record_file(File& file, uint64_t max_log_bytes);

}  // namespace quillmar::log

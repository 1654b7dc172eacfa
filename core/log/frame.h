// Record frames: the record file is nothing but frames, each a 4-byte big-endian payload length
// and the record's canonical stored form. No header, no checksum: a record's id already covers its
// content, and replay checks it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_reader.h"
#include "core/log/log_error.h"
#include "core/model/record.h"

namespace quillmar::log {

// The largest size `records.log` may reach unless the opener says otherwise (64 MiB).
inline constexpr uint64_t DEFAULT_MAX_LOG_BYTES = 67108864;

inline constexpr size_t kFrameHeaderSize = 4;
// The largest payload the length prefix can announce.
inline constexpr uint64_t kMaxFramePayload = 0xFFFFFFFFu;

// One record's frame, header included, ready to be written.
struct EncodedFrame {
  std::string bytes;
  std::string_view payload() const { return std::string_view(bytes).substr(kFrameHeaderSize); }
  uint64_t size() const { return bytes.size(); }
};

// The frame of a record: its canonical stored form behind the length prefix. A record without
// canonical bytes is `Io` with the writer's text; a payload the prefix cannot announce is
// `FrameTooLarge`.
[[nodiscard]] Result<EncodedFrame> encode_frame(const model::Record& record);
// Refuses a payload length the 4-byte prefix cannot hold.
[[nodiscard]] Status check_frame_length(uint64_t payload_length);

struct FrameScan {
  std::vector<model::Record> records;
  // Where the complete frames end. Bytes after it are a torn last frame.
  uint64_t complete_bytes = 0;
};

// Reads every complete frame from the start of `bytes`, a record file that may hold at most
// `max_log_bytes`. A complete frame whose payload is not a record fails the whole scan.
//
// The bytes after the last complete frame are a torn frame only when they can be a strict prefix
// of one frame the writer was appending when it stopped: fewer than 4 bytes, or a length prefix
// the file's limit allows followed by fewer payload bytes than it announces, which begin a record
// and do not yet close it (a record's canonical JSON closes with its last byte). Anything else is
// damage to a frame before the end, a length prefix changed so that it reaches past the file, and
// fails the scan as `Corrupt` naming the offset of that prefix: cutting it would drop records that
// were acknowledged.
[[nodiscard]] Result<FrameScan> scan_frames(json::PaddedText bytes,
                                               uint64_t max_log_bytes = DEFAULT_MAX_LOG_BYTES);

}  // namespace quillmar::log

#include "core/log/frame.h"

#include <optional>
#include <string>

#include "core/json/canonical.h"

namespace quillmar::log {

Status check_frame_length(uint64_t payload_length) {
  if (payload_length > kMaxFramePayload) return fail(LogError::frame_too_large(payload_length));
  return {};
}

Result<EncodedFrame> encode_frame(const model::Record& record) {
  EncodedFrame frame;
  frame.bytes.reserve(kFrameHeaderSize + 512 + 4 * record.data.size() + 160 * record.refs.size());
  frame.bytes.append(kFrameHeaderSize, '\0');
  json::CanonicalWriter w(frame.bytes);
  model::write_record(w, record, model::RecordForm::Stored);
  if (auto st = w.status(); !st) return fail_io(st.error());
  const uint64_t n = frame.bytes.size() - kFrameHeaderSize;
  if (auto st = check_frame_length(n); !st) return std::unexpected(st.error());
  for (size_t i = 0; i < kFrameHeaderSize; ++i) {
    frame.bytes[i] = static_cast<char>(n >> (8 * (kFrameHeaderSize - 1 - i)));
  }
  return frame;
}

namespace {

// Where, within `present` (the payload bytes of a frame that announces more), a complete JSON
// value ends; nothing when it does not end there. Canonical JSON has no whitespace, and braces and
// brackets inside strings do not count.
std::optional<uint64_t> end_of_value(std::string_view present) {
  uint64_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (uint64_t i = 0; i < present.size(); ++i) {
    const char c = present[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Why the bytes from `p` to the end, which announce `n` payload bytes of which fewer are present,
// cannot be a frame cut short; nothing when they can.
std::optional<Error> not_a_torn_frame(std::string_view text, uint64_t p, uint64_t n, uint64_t max_log_bytes) {
  // The writer never appends a frame that takes the file past its limit.
  const uint64_t room = max_log_bytes < p + kFrameHeaderSize ? 0 : max_log_bytes - p - kFrameHeaderSize;
  if (n > room) {
    return LogError::corrupt_frames(p, "its length prefix announces " + std::to_string(n) +
                                           " bytes, more than a log of at most " + std::to_string(max_log_bytes) +
                                           " bytes holds there");
  }
  const std::string_view present = text.substr(p + kFrameHeaderSize);
  if (!present.empty() && present.front() != '{') {
    return LogError::corrupt_frames(p, "the bytes after its length prefix do not begin a record");
  }
  if (auto end = end_of_value(present)) {
    return LogError::corrupt_frames(p, "its length prefix announces " + std::to_string(n) +
                                           " bytes, but a record closes after " + std::to_string(*end) +
                                           " of them, so they are not a frame cut short");
  }
  return std::nullopt;
}

}  // namespace

Result<FrameScan> scan_frames(json::PaddedText bytes, uint64_t max_log_bytes) {
  FrameScan scan;
  const std::string_view text = bytes.text;
  const uint64_t total = text.size();
  uint64_t p = 0;
  while (total - p >= kFrameHeaderSize) {
    uint64_t n = 0;
    for (size_t i = 0; i < kFrameHeaderSize; ++i) n = n << 8 | static_cast<uint8_t>(text[p + i]);
    if (n > total - p - kFrameHeaderSize) {
      // The payload is not all there: a torn last frame, if it can be one.
      if (auto corrupt = not_a_torn_frame(text, p, n, max_log_bytes)) return fail(std::move(*corrupt));
      break;
    }
    model::Record record;
    // The bytes after a payload are the next frame or the buffer's padding: readable either way.
    const json::PaddedText payload{text.substr(p + kFrameHeaderSize, n)};
    auto st = json::read_json(payload, [&](json::Value& v) { return model::read_record(v, record); });
    if (!st) return fail(LogError::undecodable_record(st.error().message));
    scan.records.push_back(std::move(record));
    p += kFrameHeaderSize + n;
  }
  // Fewer than 4 bytes left: part of a length prefix, which holds no record.
  scan.complete_bytes = p;
  return scan;
}

}  // namespace quillmar::log

#include "core/log/frame.h"

#include "core/json/canonical.h"

namespace quillmar::log {

LogStatus check_frame_length(uint64_t payload_length) {
  if (payload_length > kMaxFramePayload) return fail(LogError::frame_too_large(payload_length));
  return {};
}

LogResult<EncodedFrame> encode_frame(const model::Record& record) {
  EncodedFrame frame;
  frame.bytes.reserve(kFrameHeaderSize + 512 + 4 * record.data.size() + 160 * record.refs.size());
  frame.bytes.append(kFrameHeaderSize, '\0');
  json::CanonicalWriter w(frame.bytes);
  model::write_record(w, record, model::RecordForm::Stored);
  if (auto st = w.status(); !st) return fail(LogError::io(st.error().message));
  const uint64_t n = frame.bytes.size() - kFrameHeaderSize;
  if (auto st = check_frame_length(n); !st) return std::unexpected(st.error());
  for (size_t i = 0; i < kFrameHeaderSize; ++i) {
    frame.bytes[i] = static_cast<char>(n >> (8 * (kFrameHeaderSize - 1 - i)));
  }
  return frame;
}

LogResult<FrameScan> scan_frames(json::PaddedText bytes) {
  FrameScan scan;
  const std::string_view text = bytes.text;
  const uint64_t total = text.size();
  uint64_t p = 0;
  while (total - p >= kFrameHeaderSize) {
    uint64_t n = 0;
    for (size_t i = 0; i < kFrameHeaderSize; ++i) n = n << 8 | static_cast<uint8_t>(text[p + i]);
    if (n > total - p - kFrameHeaderSize) break;  // torn: the payload is not all there
    model::Record record;
    // The bytes after a payload are the next frame or the buffer's padding: readable either way.
    const json::PaddedText payload{text.substr(p + kFrameHeaderSize, n)};
    auto st = json::read_json(payload, [&](json::Value& v) { return model::read_record(v, record); });
    if (!st) return fail(LogError::undecodable_record(st.error().message));
    scan.records.push_back(std::move(record));
    p += kFrameHeaderSize + n;
  }
  scan.complete_bytes = p;
  return scan;
}

}  // namespace quillmar::log

// What the log's tests share: records at chosen times, raw record files, frames laid out by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_reader.h"
#include "core/model/record.h"
#include "tests/cpp/test_support.h"

namespace quillmar::testing {

// The sample Candidate moved to `time`, sealed again, so every time gives a distinct id.
inline model::Record record_at(uint64_t time, bool signed_record = false) {
  model::Record r = sample_record(signed_record);
  r.time = time;
  EXPECT_TRUE(model::seal(r));
  return r;
}

// A frame laid out by hand: the length as four big-endian bytes, then the payload.
inline std::string frame_of(std::string_view payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  std::string out;
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(payload);
  return out;
}

inline std::string stored_json(const model::Record& r) {
  auto bytes = model::canonical_record(r, model::RecordForm::Stored);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

inline std::string frames_of(const std::vector<model::Record>& records) {
  std::string out;
  for (const model::Record& r : records) out += frame_of(stored_json(r));
  return out;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text with the reader's padding after it, as the record file is held in memory.
struct Padded {
  explicit Padded(std::string_view text) : buffer(text), size(text.size()) { buffer.append(json::kReadPadding, ' '); }
  json::PaddedText text() const { return {std::string_view(buffer).substr(0, size)}; }
  std::string buffer;
  size_t size;
};

}  // namespace quillmar::testing

// What many test files need: test data files, hex, filled digests and a sample record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/model/record.h"
#include "core/model/schema.h"

namespace quillmar::testing {

// The whole file, bytes as they are; empty when it cannot be read (the test then fails on it).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file under tests/data.
inline std::filesystem::path data_path(std::string_view relative) {
  return std::filesystem::path(QUILLMAR_TEST_DATA) / relative;
}

inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

inline Digest32 digest_from_hex(std::string_view hex) {
  const std::vector<uint8_t> bytes = from_hex(hex);
  Digest32 d{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), d.size()), d.begin());
  return d;
}

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline Digest32 filled(uint8_t b) {
  Digest32 d;
  d.fill(b);
  return d;
}

// A sealed Candidate by "agent" at time 3 with a Cause and a Use ref; signed with a dummy
// signature (not a valid one) when asked.
inline model::Record sample_record(bool signed_record) {
  using namespace model;
  Record r;
  r.space = default_space_id();
  r.thread = r.space;
  r.time = 3;
  r.author = Author{"agent", AuthorRole::Provider, std::nullopt};
  if (signed_record) r.author.signature = Signature{std::string(64, 'a'), std::vector<uint8_t>(64, 7)};
  r.kind = RecordKind::Candidate;
  r.schema = schema_id("quillmar.candidate.v1");
  const std::string payload = R"({"x":1})";
  r.data.assign(payload.begin(), payload.end());
  r.refs = {{RefType::Cause, filled(1)}, {RefType::Use, filled(2)}};
  r.evidence = EvidenceClass::Reported;
  EXPECT_TRUE(seal(r));
  return r;
}

}  // namespace quillmar::testing

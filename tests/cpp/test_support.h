// What many test files need: test data files, hex, filled digests and a sample record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/crypto/ed25519.h"
#include "core/crypto/ed25519_testing.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/model/record.h"
#include "core/model/schema.h"

namespace quillmar::crypto {

// Test names and failure messages show a verification path by name.
inline void PrintTo(VerifierPath path, std::ostream* os) { *os << (path == VerifierPath::Sodium ? "Sodium" : "OpenSsl"); }

}  // namespace quillmar::crypto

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

// The project's copy of the conformance corpus.
inline std::filesystem::path corpus_dir() { return data_path("conformance/receipts"); }

// The corpus's cases that have a file ending in `suffix` (".receipt.json", ".queries.json"): their
// names, the part before the suffix, sorted. Empty when the corpus is missing (the caller's count
// check then fails).
inline std::vector<std::string> corpus_names(std::string_view suffix = ".receipt.json") {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() > suffix.size() && file.ends_with(suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A JSON test data file as a value (deeply nested vectors included); a failure is reported.
inline json::JsonValue load_json(const std::filesystem::path& path) {
  auto doc = json::parse_json(read_file(path), json::ReadOptions{.max_depth = 1024});
  if (!doc) ADD_FAILURE() << path << ": " << doc.error().message;
  return doc ? *doc : json::JsonValue();
}

// A string member of a JSON object; a missing member is reported and reads as empty.
inline const std::string& str(const json::JsonValue& object, std::string_view key) {
  const json::JsonValue* v = object.find(key);
  EXPECT_NE(v, nullptr) << key;
  static const std::string empty;
  return v ? v->as_string() : empty;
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

// A signing key whose seed is the SHA-256 of `label`.
inline crypto::SigningKey key_from_label(std::string_view label) {
  const Digest32 seed = crypto::sha256(label);
  return *crypto::SigningKey::from_seed(seed);
}

// Runs a test on one verification path, made the process's path for the test's duration. The
// libsodium path is only ever taken when the start-up probe found the linked libsodium
// cofactorless; forcing it on a cofactored build would test a configuration that cannot occur.
class VerifierPathTest : public ::testing::TestWithParam<crypto::VerifierPath> {
 protected:
  void SetUp() override {
    if (GetParam() == crypto::VerifierPath::Sodium && crypto::probed_verifier_path() != crypto::VerifierPath::Sodium) {
      GTEST_SKIP() << "the linked libsodium is cofactored; its path is never used";
    }
    crypto::force_verifier_path_for_testing(GetParam());
    ASSERT_EQ(crypto::verifier_path(), GetParam());
  }
  void TearDown() override { crypto::force_verifier_path_for_testing(std::nullopt); }
};

inline constexpr crypto::VerifierPath kVerifierPaths[] = {crypto::VerifierPath::Sodium, crypto::VerifierPath::OpenSsl};

inline std::string verifier_path_name(const ::testing::TestParamInfo<crypto::VerifierPath>& info) {
  return ::testing::PrintToString(info.param);
}

// Where the reader places a fault at byte `at` of a one-line ASCII text: its line and column
// follow from the offset alone.
inline std::string located(std::string_view text, size_t at) {
  EXPECT_EQ(text.substr(0, at).find('\n'), std::string_view::npos) << "not a one-line text";
  return " at line 1, column " + std::to_string(at + 1) + " (byte " + std::to_string(at) + ")";
}

// A text with a few bytes replaced, inserted or deleted, preferring pieces of JSON that reach deeper
// code: for tests that every strict reader either refuses a text with a message or reads a value
// that writes back canonically.
inline std::string mutate(std::string text, std::mt19937_64& rng) {
  static const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "-0", "1e400",
                                       "18446744073709551616", "0.5", "\"a\"", "256", "-1", "\\u0000", "\xff",
                                       " ", "\"Candidate\"", "[0]"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = rng() % text.size();
    const std::string& piece = pieces[rng() % std::size(pieces)];
    switch (rng() % 3) {
      case 0: text.replace(at, 1 + rng() % 4, piece); break;
      case 1: text.insert(at, piece); break;
      default: text.erase(at, 1 + rng() % 8); break;
    }
  }
  return text;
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

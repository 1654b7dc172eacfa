/*
 * Checks SHA-256 against known-answer vectors read from a JSON file, both in one call and fed in
 * seven-byte pieces, then checks the 32-byte lowercase hex encoder and parser. Each vector spells
 * its message either as hex or as one byte repeated a given count.
 */
#include "core/crypto/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/json_reader.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {
namespace {

// The bytes of a hex text, as a string to hash.
std::string from_hex(std::string_view hex) {
  const std::vector<uint8_t> bytes = testing::from_hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Sha256, KnownAnswers) {
  std::ifstream in(std::string(QUILLMAR_TEST_DATA) + "/sha256_known_answers.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = json::parse_json(ss.str());
  ASSERT_TRUE(doc) << doc.error().message;
  int count = 0;
  for (const json::JsonValue& v : doc->as_array()) {
    const json::JsonValue* hex = v.find("message_hex");
    // Vectors without message_hex build the message by repeating the first byte of repeat_byte_hex
    // repeat_count times.
    const std::string msg = hex ? from_hex(hex->as_string())
                                : std::string(v.find("repeat_count")->as_uint(),
                                              from_hex(v.find("repeat_byte_hex")->as_string())[0]);
    ASSERT_EQ(msg.size(), v.find("message_length")->as_uint());
    EXPECT_EQ(crypto::to_lower_hex(crypto::sha256(msg)), v.find("sha256")->as_string()) << v.find("name")->as_string();
    // Incremental hashing in uneven pieces gives the same digest.
    crypto::Sha256 h;
    // substr clamps the final piece, so a length not divisible by seven ends with a shorter
    // update.
    for (size_t i = 0; i < msg.size(); i += 7) h.update(std::string_view(msg).substr(i, 7));
    EXPECT_EQ(crypto::to_lower_hex(h.finish()), v.find("sha256")->as_string());
    ++count;
  }
  // Fails if the file yields fewer or more vectors than the four expected.
  EXPECT_EQ(count, 4);
}

TEST(Hex, RoundTripAndRefusals) {
  Digest32 d;
  // Byte i is 8i+1, so bytes 0x01, 0x09, 0x11 begin the text as "010911".
  for (size_t i = 0; i < 32; ++i) d[i] = static_cast<uint8_t>(i * 8 + 1);
  const std::string hex = crypto::to_lower_hex(d);
  EXPECT_EQ(hex.substr(0, 6), "010911");
  EXPECT_EQ(crypto::parse_lower_hex32(hex), d);
  EXPECT_EQ(crypto::to_lower_hex(std::vector<uint8_t>{0x00, 0xab, 0xff}), "00abff");
  // Each text breaks one rule: length 63 or 65, uppercase, a non-hex character, a space, empty.
  const std::string refused[] = {
      std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'), std::string(63, 'a') + "g",
      std::string(62, 'a') + " a", "", std::string(64, 'F'),
  };
  for (const auto& text : refused) EXPECT_FALSE(crypto::parse_lower_hex32(text)) << text;
}

}  // namespace
}  // namespace quillmar::model

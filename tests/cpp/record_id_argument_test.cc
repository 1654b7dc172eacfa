/*
 * Tests resolve_record_id, which turns the text a user gives for a record into one id from a list
 * of the log's ids, or into an error with a code and a message. The first test runs a table of
 * exact ids, unique prefixes, prefixes that are too short or not lowercase, ambiguous prefixes and
 * prefixes that match nothing. It also checks that a whole 64-digit id that is absent is Refused,
 * not Malformed. The second test checks that an ambiguous prefix lists only a few of its
 * candidates before an ellipsis.
 */
#include "core/model/record_id_argument.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/crypto/digest.h"

namespace quillmar::model {
namespace {

Digest32 id(std::string_view hex_start) {
  // The given leading digits, then a filler that no prefix in the table reaches.
  std::string hex(hex_start);
  // Pads with '7' to the full 64 digits, so id("abcd01") is abcd01 followed by 58 sevens. The
  // parse result is dereferenced unchecked, so every start passed in must be lowercase hex.
  hex.resize(64, '7');
  return *crypto::parse_lower_hex32(hex);
}

TEST(RecordIdPrefix, APrefixNamesOneRecordOrIsRefusedWithTheCandidates) {
  // abcd01 appears twice, yet the "abcd" case below expects "2 record ids". Duplicate ids
  // therefore count once, both when resolving and when counting candidates.
  const std::vector<Digest32> ids = {id("abcd01"), id("abcd02"), id("abce"), id("0123"), id("abcd01")};
  const struct {
    const char* text;
    std::optional<Digest32> want;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"abce", id("abce"), {}, nullptr},
      {"abcd02", id("abcd02"), {}, nullptr},
      {"abcd01", id("abcd01"), {}, nullptr},  // the same id twice names one record
      {"0123777", id("0123"), {}, nullptr},
      // Too short, and told how many digits it takes.
      {"abc", std::nullopt, ErrorCode::Malformed,
       "`abc` is too short to name a record: give at least 4 hex digits of its id"},
      {"a", std::nullopt, ErrorCode::Malformed, "`a` is too short to name a record: give at least 4 hex digits of its id"},
      {"ABC", std::nullopt, ErrorCode::Malformed,
       "`ABC` is not a record id or the start of one (4 to 64 lowercase hex digits)"},
      {"ABCE", std::nullopt, ErrorCode::Malformed,
       "`ABCE` is not a record id or the start of one (4 to 64 lowercase hex digits)"},
      {"abcd", std::nullopt, ErrorCode::Malformed,
       "abcd begins 2 record ids: abcd017777777777777777777777777777777777777777777777777777777777, "
       "abcd027777777777777777777777777777777777777777777777777777777777"},
      {"ffff", std::nullopt, ErrorCode::Malformed, "no record id of the log begins with ffff"},
  };
  // Each case expects either a resolved id or an error; in the success branch the error message is
  // printed only if the result is missing.
  for (const auto& c : cases) {
    auto got = resolve_record_id(c.text, ids);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().code, c.code) << c.text;
      EXPECT_EQ(got.error().message, c.message) << c.text;
    }
  }
  // A full-length id that matches nothing is a well-formed argument naming an absent record, so
  // its code is Refused. A short prefix like "ffff" that matches nothing gets Malformed.
  const std::string whole(64, 'f');
  auto missing = resolve_record_id(whole, ids);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::Refused);
}

TEST(RecordIdPrefix, AnAmbiguousPrefixNamesAFewCandidatesOnly) {
  std::vector<Digest32> ids;
  for (char c : std::string("0123456789")) ids.push_back(id(std::string("beef") + c));
  auto got = resolve_record_id("beef", ids);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("beef begins 10 record ids: beef0")) << got.error().message;
  EXPECT_TRUE(got.error().message.ends_with(", \u2026")) << got.error().message;
  // The message lists candidates joined by ", " and ends with ", …", so four commas means exactly
  // four candidates shown out of ten.
  EXPECT_EQ(std::count(got.error().message.begin(), got.error().message.end(), ','), 4);
}

}  // namespace
}  // namespace quillmar::model

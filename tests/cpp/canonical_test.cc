/*
 * Tests that three ways of writing canonical JSON agree: `canonical_json` on a value tree,
 * `canonicalize_text` streaming from raw text, and the typed `CanonicalWriter`. They check that
 * integers are kept within ±9007199254740991 and that non-finite numbers are refused with exact
 * messages. They also check that doubles take their shortest round-trip form and that keys sort by
 * UTF-16 code units rather than by UTF-8 bytes. Escaping is checked at every offset of a word-wide
 * scan, and a failed writer is checked to add no further bytes.
 */
#include "core/json/canonical.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/json/canonical_text.h"
#include "core/json/json_reader.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {
namespace {

using testing::read_file;

// Folds success and failure into one string, so a comparison against expected text also prints the
// error message when writing fails.
std::string canon(const json::JsonValue& v) {
  auto c = json::canonical_json(v);
  return c ? *c : "ERROR: " + c.error().message;
}

TEST(CanonicalJson, Rfc8785Vectors) {
  // Each file under input is paired with the same-named file under output; both the tree path and
  // the streaming path must reproduce it exactly.
  const std::filesystem::path dir = std::filesystem::path(QUILLMAR_TEST_DATA) / "jcs";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "input")) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string input = read_file(entry.path());
    const std::string expected = read_file(dir / "output" / entry.path().filename());
    auto value = json::parse_json(input);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(canon(*value), expected);
    // The streaming path must give the same bytes as the value tree.
    auto streamed = json::canonicalize_text(input);
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(*streamed, expected);
    ++count;
  }
  // A fixed count makes a missing or misplaced vector directory fail instead of passing with zero
  // cases.
  EXPECT_EQ(count, 7);
}

// One string covers both outcomes, because the loop below compares either the canonical text or
// the error message against it.
struct NumberCase {
  json::JsonValue value;
  std::string expected;  // canonical text, or the exact failure message
};

TEST(CanonicalJson, Numbers) {
  // The cases sit on both sides of 2^53−1 for each sign. Doubles from 2^53 up to below 1e21 would
  // print as plain integers, so they are refused. From 1e21 up, exponent form is used and they are
  // taken. For example, 18446744073709551616.0 prints shortest as 18446744073709552000 and is
  // refused, and -0.0 is written as "0".
  const NumberCase cases[] = {
      {uint64_t{9007199254740991}, "9007199254740991"},
      {uint64_t{9007199254740992}, "integer 9007199254740992 exceeds the I-JSON safe range required by JCS"},
      {UINT64_MAX, "integer 18446744073709551615 exceeds the I-JSON safe range required by JCS"},
      {json::JsonValue::integer(-9007199254740991), "-9007199254740991"},
      {json::JsonValue::integer(-9007199254740992), "integer -9007199254740992 exceeds the I-JSON safe range required by JCS"},
      {json::JsonValue::integer(INT64_MIN), "integer -9223372036854775808 exceeds the I-JSON safe range required by JCS"},
      {1e20, "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {-1e20, "number -100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {18446744073709551616.0,
       "number 18446744073709552000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {9007199254740992.0,
       "number 9007199254740992 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {9007199254740991.0, "9007199254740991"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {123.456, "123.456"},
      {1.0, "1"},
      {-0.0, "0"},
      {0.0, "0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.2345e-10, "1.2345e-10"},
      {std::nan(""), "non-finite number in JCS input"},
      {std::numeric_limits<double>::infinity(), "non-finite number in JCS input"},
      {-std::numeric_limits<double>::infinity(), "non-finite number in JCS input"},
  };
  for (const auto& c : cases) {
    auto out = json::canonical_json(c.value);
    EXPECT_EQ(out ? *out : out.error().message, c.expected);
  }
}

// Significant digits of a canonical number's text ("-0.00120" has none of the zeros but the last
// before a non-digit: here 12).
int significant_digits(std::string_view text) {
  // Only the mantissa before any 'e' is counted: "1.2345e-10" gives the digits 12345, which is 5.
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // Leading zeros are dropped, then trailing ones; an all-zero text has 0. For "-0.00120" the
  // digits 000120 become 120, then 12, which is 2.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return static_cast<int>(digits.size());
}

TEST(CanonicalJson, DoublesAreShortestRoundTrip) {
  // Short decimals (m / 10^k) take a fast path; random bit patterns mostly the general one. Either
  // way the text must read back as the same double, with as few digits as the shortest form
  // std::to_chars finds.
  std::mt19937_64 rng(20261213);
  std::vector<double> values = {0.7, 7.0, 70.0, 0.07, 2.5, 0.1, 0.2, 0.3, 123.456, 1e-7, 1e21, 5e-324,
                                1.7976931348623157e308, 0.30000000000000004, 1125899906842623.5, 0x1p50,
                                0x1p50 - 1, 9007199254740991.0, 1e-6, 1.5e-6, 100.0, 12345678.9};
  for (int i = 0; i < 100000; ++i) {
    // `m` has a random width of 1 to 53 bits, so it always fits a double exactly.
    const auto m = static_cast<int64_t>(rng() % (uint64_t{1} << (1 + rng() % 53)));
    // Signs alternate, and the value is divided by 10^0 to 10^11, giving short decimals such as
    // 0.7 or -123.456.
    values.push_back(static_cast<double>(i % 2 ? m : -m) / std::pow(10.0, static_cast<int>(rng() % 12)));
    double bits;
    const uint64_t pattern = rng();
    // The random 64-bit pattern is reinterpreted as a double; NaNs and infinities are skipped
    // because they have no canonical form.
    std::memcpy(&bits, &pattern, sizeof bits);
    if (std::isfinite(bits)) values.push_back(bits);
  }
  int checked = 0;
  for (double x : values) {
    // These magnitudes are refused outright, as the Numbers test shows, so there is no text to
    // check.
    if (std::fabs(x) > 9007199254740991.0 && std::fabs(x) < 1e21) continue;  // no canonical form
    const std::string text = canon(json::JsonValue(x));
    // -0.0 is written as "0", so zero is compared against +0.0.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), x == 0 ? 0.0 : x) << text;
    char buf[64];
    // `to_chars` with a format and no precision gives the shortest round-trip digits. Matching its
    // count of significant digits shows the canonical text is no longer than it needs to be.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (x != 0) {
      ASSERT_EQ(significant_digits(text), significant_digits(std::string_view(buf, r.ptr))) << text;
    }
    ++checked;
  }
  // About two values are pushed per iteration, 200000 in all; the bound leaves room for the
  // skipped magnitudes.
  EXPECT_GT(checked, 150000);
}

TEST(CanonicalJson, FailureLeavesNoPartialBytes) {
  // 1 << 60 is 1152921504606846976, well past 2^53−1. The error must be the whole result, even
  // though a valid element comes before it.
  json::JsonArray a{uint64_t{1}, uint64_t{1} << 60, "x"};
  auto out = json::canonical_json(json::JsonValue(a));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "integer 1152921504606846976 exceeds the I-JSON safe range required by JCS");
}

TEST(CanonicalJson, KeyOrder) {
  // "a" sorts before "aa" because it is a strict prefix of it.
  json::JsonValue v = json::JsonObject{{"b", uint64_t{1}}, {"a", uint64_t{2}}, {"aa", uint64_t{3}}};
  EXPECT_EQ(canon(v), R"({"a":2,"aa":3,"b":1})");
  // U+1F600 is a surrogate pair (D83D DE00) and sorts before U+FF61 in UTF-16, though its UTF-8 is larger.
  json::JsonValue astral = json::JsonObject{{"\xEF\xBD\xA1", uint64_t{1}}, {"\xF0\x9F\x98\x80", uint64_t{2}}};
  EXPECT_EQ(canon(astral), "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}");
  // Below U+E000 code point order and UTF-16 order agree.
  json::JsonValue bmp = json::JsonObject{{"\xF0\x9F\x98\x80", uint64_t{1}}, {"\xE0\xA0\x80", uint64_t{2}}};
  EXPECT_EQ(canon(bmp), "{\"\xE0\xA0\x80\":2,\"\xF0\x9F\x98\x80\":1}");
}

TEST(CanonicalJson, KeyLess) {
  struct Case {
    std::string a, b;
    bool less;
  };
  const Case cases[] = {
      {"a", "aa", true},
      {"aa", "a", false},
      {"a", "a", false},
      {"", "a", true},
      {"\xF0\x9F\x98\x80", "\xEF\xBD\xA1", true},       // U+1F600 < U+FF61
      {"\xEE\x80\x80", "\xF0\x90\x80\x80", false},       // U+E000 > U+10000 (D800 DC00)
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", true},    // same high surrogate, low decides
      {"x\xF0\x9F\x98\x80", "x\xEF\xBD\xA1", true},      // difference after a common prefix
      {"\xC3\xA9", "\xC3\xA8", false},
  };
  // `key_less` is strict: equal keys give false both ways.
  for (const auto& c : cases) EXPECT_EQ(json::key_less(c.a, c.b), c.less) << c.a << " vs " << c.b;
}

TEST(CanonicalJson, StringEscapes) {
  // The NUL is added separately because a string literal would end there. DEL and '/' are expected
  // to pass through unescaped.
  const std::string in = std::string("\x07\x08\x1f\x7f", 4) + "\"\\/\t\n\f\r" + std::string(1, '\0') + "\xC3\xA9";
  EXPECT_EQ(canon(json::JsonValue(in)), "\"\\u0007\\b\\u001f\x7f\\\"\\\\/\\t\\n\\f\\r\\u0000\xC3\xA9\"");
}

// Every byte that must be escaped, at every offset of a 16-byte string: the scan that skips eight
// plain bytes at a time must stop at each of them, wherever it falls in a word.
TEST(CanonicalJson, EveryEscapedByteAtEveryOffset) {
  auto escape_of = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
    }
    static constexpr char hex[] = "0123456789abcdef";
    return std::string("\\u00") + hex[c >> 4] + hex[c & 15];
  };
  std::vector<unsigned char> special;
  for (int c = 0; c < 0x20; ++c) special.push_back(static_cast<unsigned char>(c));
  special.push_back('"');
  special.push_back('\\');
  // Sixteen bytes are two eight-byte words, so each offset lands at every position within a word.
  const std::string base = "abcdefghijklmnop";
  for (unsigned char c : special) {
    for (size_t at = 0; at < base.size(); ++at) {
      std::string text = base;
      text[at] = static_cast<char>(c);
      const std::string expected = "\"" + base.substr(0, at) + escape_of(c) + base.substr(at + 1) + "\"";
      std::string out;
      json::CanonicalWriter w(out);
      w.string(text);
      EXPECT_EQ(out, expected) << "byte " << int(c) << " at offset " << at;
      // The same as a key.
      out.clear();
      // Keys go through their own writer call, so the escaping is checked there as well.
      json::CanonicalWriter k(out);
      k.begin_object();
      k.key(text);
      k.null();
      k.end_object();
      EXPECT_EQ(out, "{" + expected + ":null}") << "byte " << int(c) << " at offset " << at << " in a key";
    }
  }
  // 0x20 and above (DEL included) are written as they are, at every offset.
  for (unsigned char c : {0x20, 0x21, 0x7f, 0x80, 0xff}) {
    for (size_t at = 0; at < base.size(); ++at) {
      std::string text = base;
      text[at] = static_cast<char>(c);
      std::string out;
      json::CanonicalWriter w(out);
      w.string(text);
      EXPECT_EQ(out, "\"" + text + "\"") << "byte " << int(c) << " at offset " << at;
    }
  }
}

TEST(CanonicalJson, SignedIntegersOfEitherSignKeepToTheSafeRange) {
  // A signed input of either sign is held to the same bound as the unsigned and double paths; 0
  // checks the smallest case.
  const std::pair<int64_t, std::string> cases[] = {
      {9007199254740991, "9007199254740991"},
      {9007199254740992, "integer 9007199254740992 exceeds the I-JSON safe range required by JCS"},
      {INT64_MAX, "integer 9223372036854775807 exceeds the I-JSON safe range required by JCS"},
      {-9007199254740991, "-9007199254740991"},
      {-9007199254740992, "integer -9007199254740992 exceeds the I-JSON safe range required by JCS"},
      {0, "0"},
  };
  for (const auto& [n, expected] : cases) {
    std::string out;
    json::CanonicalWriter w(out);
    w.integer(n);
    auto st = w.status();
    // `status()` holds the first failure; `out` is only meaningful while it succeeds.
    EXPECT_EQ(st ? out : st.error().message, expected) << n;
  }
}

TEST(CanonicalJson, WriterMatchesValue) {
  // Typed writing and the value tree must agree byte for byte.
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.uint(1);
  w.integer(-2);
  w.number(0.5);
  w.null();
  w.boolean(true);
  // `bytes` writes an array of decimal numbers, and an empty vector gives [].
  w.bytes(std::vector<uint8_t>{0, 9, 10, 99, 100, 255});
  w.bytes(std::vector<uint8_t>{});
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("b");
  w.string("x\ny");
  w.end_object();
  ASSERT_TRUE(w.status());
  // The tree lists "b" before "a"; sorting must put "a" first to match the writer, which already
  // wrote it first.
  json::JsonValue v = json::JsonObject{
      {"b", "x\ny"},
      {"a", json::JsonArray{uint64_t{1}, json::JsonValue::integer(-2), 0.5, nullptr, true,
                      json::JsonArray{uint64_t{0}, uint64_t{9}, uint64_t{10}, uint64_t{99}, uint64_t{100}, uint64_t{255}},
                      json::JsonArray{}, json::JsonObject{}}},
  };
  EXPECT_EQ(out, canon(v));
  EXPECT_EQ(out, R"({"a":[1,-2,0.5,null,true,[0,9,10,99,100,255],[],{}],"b":"x\ny"})");
}

TEST(CanonicalJson, HexStringsTakeTheirPlaceAmongElements) {
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_array();
  // Each byte becomes two lowercase hex digits in a JSON string; an empty vector gives "".
  w.hex(std::vector<uint8_t>{0x00, 0x09, 0x0a, 0x9f, 0xf0, 0xff});
  w.hex(std::vector<uint8_t>{});
  w.uint(7);
  w.end_array();
  ASSERT_TRUE(w.status());
  EXPECT_EQ(out, R"(["00090a9ff0ff","",7])");

  // After a failure the writer writes nothing more, hex included.
  std::string after;
  json::CanonicalWriter failed(after);
  failed.begin_array();
  // Infinity fails and writes nothing; the later hex call must add nothing either, so only the
  // opening bracket remains.
  failed.number(std::numeric_limits<double>::infinity());
  failed.hex(std::vector<uint8_t>{1});
  EXPECT_FALSE(failed.status());
  EXPECT_EQ(after, "[");
}

}  // namespace
}  // namespace quillmar::model

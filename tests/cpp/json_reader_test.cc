/*
 * Tests the JSON reading layer: parse_json, which builds a value tree; check_syntax;
 * canonicalization; and read_json, which hands a callback a Value to pull members, elements,
 * integers, strings, bytes, digests and variants from as it reads. Expected error messages are
 * compared word for word, including the line, column and byte offset of a fault. Reading paths are
 * checked against each other: every reader shares the depth limit, the byte-array reader agrees
 * with the value reader, and plain and spaced byte arrays fail with the same words. Other tests
 * place a text against an unreadable page to check when it may be read in place.
 */
#include "core/json/json_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/json/canonical_text.h"

namespace quillmar::json {
namespace {

// Parse errors get the prefix "error: " and canonicalization failures "canon: ", so each expected
// string also names the stage that refused; a success yields the canonical text.
std::string outcome(std::string_view text, ReadOptions options = {}) {
  auto v = parse_json(text, options);
  if (!v) return "error: " + v.error().message;
  auto c = canonical_json(*v);
  return c ? *c : "canon: " + c.error().message;
}

TEST(JsonReader, FreeFormValues) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      // numbers keep their representation
      {"-0", "0"},
      {"[-0,0,-1,18446744073709551615]", "canon: integer 18446744073709551615 exceeds the I-JSON safe range required by JCS"},
      {"-9223372036854775808", "canon: integer -9223372036854775808 exceeds the I-JSON safe range required by JCS"},
      // an integer literal outside 64 bits is a double
      {"18446744073709551616",
       "canon: number 18446744073709552000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {"-9223372036854775809",
       "canon: number -9223372036854776000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {"100000000000000000000000", "1e+23"},
      {"[1.0,-0.0,1E2,2e-7]", "[1,0,100,2e-7]"},
      // more than 19 digits: the value is the double nearest to the text
      {"0.118446744073709551616", "0.11844674407370955"},
      {"[0.12345678901234567890123,-1.18446744073709551616]", "[0.12345678901234568,-1.1844674407370954]"},
      {"123456789012345678901234.5", "1.2345678901234569e+23"},
      {"1e-400", "0"},
      {" {\"b\" : [true, false, null], \"a\" : \"\\u00e9\\n\"} \n", "{\"a\":\"\xC3\xA9\\n\",\"b\":[true,false,null]}"},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      // strictness: repeats, trailing bytes, invalid values anywhere, malformed numbers
      {"{\"a\":1,\"a\":1}", "error: duplicate key `a` in object"},
      {"{\"\\u0061\":1,\"a\":2}", "error: duplicate key `a` in object"},
      {"{\"x\":{\"a\":1,\"b\":2,\"a\":3}}", "error: duplicate key `a` in object"},
      {"1 2", "error: trailing characters at line 1, column 3 (byte 2)"},
      {"\"a\" x", "error: trailing characters at line 1, column 5 (byte 4)"},
      {"{\"a\":1} }", "error: trailing characters at line 1, column 9 (byte 8)"},
      {"[1,tru]", "error: invalid literal at line 1, column 4 (byte 3)"},
      {"{\"a\":{\"deep\":[1,2,nul]}}", "error: invalid literal at line 1, column 19 (byte 18)"},
      {"[1,\"\\x\"]", "error: invalid escape or unicode code point in string at line 1, column 5 (byte 4)"},
      {"\"\\ud800\"", "error: invalid escape or unicode code point in string at line 1, column 2 (byte 1)"},
      {"\"\\udc00\"", "error: invalid escape or unicode code point in string at line 1, column 2 (byte 1)"},
      {"\"\xff\"", "error: invalid UTF-8 at line 1, column 2 (byte 1)"},
      {"[\"a\tb\"]", "error: control character in string at line 1, column 4 (byte 3)"},
      {"1e400", "error: number out of range at line 1, column 1 (byte 0)"},
      {"[-1.5e999]", "error: number out of range at line 1, column 2 (byte 1)"},
      {"1e", "error: invalid number at line 1, column 1 (byte 0)"},
      {"01", "error: invalid number at line 1, column 1 (byte 0)"},
      {"[-]", "error: invalid number at line 1, column 2 (byte 1)"},
      {"[1,]", ""},
      // where a fault is: lines from 1, columns in characters, the byte offset
      {"[1,\n 2,\n \"\xc3\xa9\xc3\xa9\", tru]", "error: invalid literal at line 3, column 8 (byte 17)"},
      {"\xef\xbb\xbf[1]", "error: byte-order mark (U+FEFF) at the start of the text at line 1, column 1 (byte 0)"},
      {"[1,[2,{\"a\":3}]", "error: unclosed array or object at line 1, column 1 (byte 0)"},
      {"{\"a\":[1,{\"b\":2}", "error: unclosed array or object at line 1, column 6 (byte 5)"},
      {"[1]]", "error: trailing characters at line 1, column 4 (byte 3)"},
      {"[1]  x", "error: trailing characters at line 1, column 6 (byte 5)"},
      {"{\"\\q\":1}", "error: invalid escape or unicode code point in string at line 1, column 3 (byte 2)"},
      {"[\"ok\",\"\\u12g4\"]", "error: invalid escape or unicode code point in string at line 1, column 8 (byte 7)"},
      {"[\"\\ud83d\\ude00\",\"\\ud83dx\"]", "error: invalid escape or unicode code point in string at line 1, column 18 (byte 17)"},
      {"[\"abc", "error: EOF while parsing a string at line 1, column 2 (byte 1)"},
      // values from the input in messages are escaped and cut
      {"{\"k\\u001b[2J\":1,\"k\\u001b[2J\":2}", "error: duplicate key `k\\u001b[2J` in object"},
      {"{\"" + std::string(100, 'k') + "\":1,\"" + std::string(100, 'k') + "\":2}",
       "error: duplicate key `" + std::string(64, 'k') + "\xe2\x80\xa6` in object"},
      {"", "error: EOF while parsing a value at the end of the text, line 1, column 1 (byte 0)"},
      {"   ", "error: EOF while parsing a value at the end of the text, line 1, column 4 (byte 3)"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.text);
    // An empty expected string accepts any parse error, for inputs whose exact wording the test
    // leaves open.
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("error: ")) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(JsonReader, DepthLimit) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 128 levels are accepted; with 129 the 129th opening bracket, at byte 128, is refused.
  EXPECT_EQ(outcome(nested(128)), nested(128));
  EXPECT_EQ(outcome(nested(129)), "error: recursion limit exceeded at line 1, column 129 (byte 128)");
  EXPECT_EQ(outcome(nested(5), {.max_depth = 4}), "error: recursion limit exceeded at line 1, column 5 (byte 4)");
  EXPECT_EQ(outcome("{\"a\":{\"b\":{}}}", {.max_depth = 3}), "{\"a\":{\"b\":{}}}");
  // At max_depth 2 the third '{', at byte 10, is one level too deep.
  EXPECT_EQ(outcome("{\"a\":{\"b\":{}}}", {.max_depth = 2}), "error: recursion limit exceeded at line 1, column 11 (byte 10)");
  // Far deeper than the limit must fail cleanly, not exhaust the stack.
  EXPECT_EQ(outcome(nested(100000)), "error: recursion limit exceeded at line 1, column 129 (byte 128)");
}

// Every way of reading JSON takes 128 levels and refuses 129, of arrays and of objects alike.
TEST(JsonReader, DepthLimitOnEveryPath) {
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto objects = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "{\"k\":";
    s += "1";
    return s + std::string(levels, '}');
  };
  // An array of bytes at the bottom: the byte-run path of the walk and of the digest reader.
  auto bytes_at_bottom = [](int levels) { return std::string(levels - 1, '[') + "[1,2,3]" + std::string(levels - 1, ']'); };
  // Reads the whole document through the Value interface, one element or member at a time.
  std::function<Status(Value&)> walk_values = [&](Value& v) -> Status {
    auto t = v.type();
    if (!t) return std::unexpected(t.error());
    if (*t == JsonType::Array) return v.for_each_element(walk_values);
    // Members go through the same function, so every nesting level is read through Value.
    if (*t == JsonType::Object) return v.for_each_member([&](std::string_view, Value& m) { return walk_values(m); });
    auto any = v.get_any();
    if (!any) return std::unexpected(any.error());
    return {};
  };
  struct Reader {
    const char* name;
    std::function<Status(std::string_view)> read;
  };
  // Five ways in: the tree parser, the syntax checker, the canonicalizer, and read_json with and
  // without padding.
  const Reader readers[] = {
      {"parse_json",
       [](std::string_view t) -> Status {
         auto v = parse_json(t);
         if (!v) return std::unexpected(v.error());
         return {};
       }},
      {"check_syntax", [](std::string_view t) { return check_syntax(t); }},
      {"read_json_events (canonical form)",
       [](std::string_view t) -> Status {
         auto c = canonicalize_text(t);
         if (!c) return std::unexpected(c.error());
         return {};
       }},
      {"read_json with values", [&](std::string_view t) { return read_json(t, walk_values); }},
      {"read_json, padded",
       [&](std::string_view t) {
         // kReadPadding spaces follow the text, but the view stops at its end, so only the
         // reader's read-ahead may touch them.
         std::string padded(t);
         padded.append(kReadPadding, ' ');
         return read_json(PaddedText{std::string_view(padded.data(), t.size())}, walk_values);
       }},
  };
  struct Shape {
    const char* name;
    std::function<std::string(int)> make;
  };
  // bytes_at_bottom wraps [1,2,3] in levels − 1 arrays, so its deepest array sits at the same
  // depth as in the other shapes.
  const Shape shapes[] = {{"arrays", arrays}, {"objects", objects}, {"bytes at the bottom", bytes_at_bottom}};
  for (const Reader& r : readers) {
    for (const Shape& shape : shapes) {
      // Each reader must accept 128 levels and refuse 129 with the same leading words.
      const auto at_limit = r.read(shape.make(128));
      EXPECT_TRUE(at_limit) << r.name << ", " << shape.name << ": " << (at_limit ? "" : at_limit.error().message);
      const auto over = r.read(shape.make(129));
      ASSERT_FALSE(over) << r.name << ", " << shape.name;
      EXPECT_TRUE(over.error().message.starts_with("recursion limit exceeded at ")) << r.name << ", " << shape.name
                                                                                     << ": " << over.error().message;
    }
  }
  // The digest reader takes a byte array at the limit and refuses one beyond it.
  auto digest_at = [](int levels) {
    std::string bottom = "[";
    // 32 elements, the length get_digest requires, each 7.
    for (int i = 0; i < 32; ++i) bottom += (i ? ",7" : "7");
    bottom += "]";
    return std::string(levels - 1, '[') + bottom + std::string(levels - 1, ']');
  };
  // Each value is read once: arrays down to the known depth, then the digest.
  std::function<Status(Value&, int)> to_digest = [&](Value& v, int levels) -> Status {
    // levels counts the digest array itself, so levels − 1 arrays are entered before get_digest.
    if (levels == 1) {
      Digest32 d{};
      return v.get_digest(d);
    }
    return v.for_each_element([&](Value& e) { return to_digest(e, levels - 1); });
  };
  EXPECT_TRUE(read_json(digest_at(128), [&](Value& v) { return to_digest(v, 128); }));
  const auto deep_digest = read_json(digest_at(129), [&](Value& v) { return to_digest(v, 129); });
  ASSERT_FALSE(deep_digest);
  EXPECT_TRUE(deep_digest.error().message.starts_with("recursion limit exceeded at ")) << deep_digest.error().message;
}

// A typed reader over the shared layer, with one member of each manner.
struct Sample {
  // Read as u32 though stored in 64 bits.
  uint64_t req = 0;
  std::optional<std::string> nullable;
  std::optional<uint64_t> null_when_absent;
  std::optional<uint64_t> omittable;
  // Stays true when the member is absent.
  bool defaulted = true;
};

// read_object passes the index of the matched spec to the callback, so case 0 is req, case 1
// nullable, and so on; the unknown-field message lists the names in this order.
constexpr MemberSpec kSampleMembers[] = {
    {"req", Manner::Required},
    {"nullable", Manner::Nullable},
    {"null_when_absent", Manner::NullWhenAbsent},
    {"omittable", Manner::Omittable},
    {"defaulted", Manner::Defaulted},
};

// Used in place of the default duplicate-field message when read_sample is called with custom set.
std::string custom_duplicate(std::string_view name) { return "twice: " + std::string(name); }

Result<Sample> read_sample(std::string_view text, bool custom = false) {
  ObjectShape shape{"struct Sample", kSampleMembers};
  if (custom) shape.duplicate_message = custom_duplicate;
  Sample s;
  auto st = read_json(text, [&](Value& v) {
    return v.read_object(shape, [&](size_t i, Value& m) -> Status {
      switch (i) {
        case 0: {
          // UINT32_MAX is the upper bound and "u32" the name in messages, e.g. 4294967296 gives
          // "invalid value: integer `4294967296`, expected u32".
          auto n = m.get_uint(UINT32_MAX, "u32");
          if (!n) return std::unexpected(n.error());
          s.req = *n;
          return {};
        }
        case 1: {
          // take_null consumes a null and reports it; after a null the member stays nullopt,
          // otherwise the string is read.
          auto null = m.take_null();
          if (!null) return std::unexpected(null.error());
          if (*null) return {};
          auto str = m.get_string();
          if (!str) return std::unexpected(str.error());
          s.nullable = std::string(*str);
          return {};
        }
        case 2: {
          auto null = m.take_null();
          if (!null) return std::unexpected(null.error());
          if (*null) return {};
          auto n = m.get_uint();
          if (!n) return std::unexpected(n.error());
          s.null_when_absent = *n;
          return {};
        }
        case 3: {
          // No take_null here, so a null for omittable is refused as "invalid type: null, expected
          // u64".
          auto n = m.get_uint();
          if (!n) return std::unexpected(n.error());
          s.omittable = *n;
          return {};
        }
        default: {
          auto b = m.get_bool();
          if (!b) return std::unexpected(b.error());
          s.defaulted = *b;
          return {};
        }
      }
    });
  });
  if (!st) return std::unexpected(st.error());
  return s;
}

TEST(JsonReader, MemberManners) {
  // Members may come in any order; nullable must be present but may be null, while
  // null_when_absent, omittable and defaulted may be left out.
  auto ok = read_sample(R"({"nullable":null,"req":7})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->req, 7u);
  EXPECT_FALSE(ok->nullable);
  EXPECT_FALSE(ok->null_when_absent);
  EXPECT_FALSE(ok->omittable);
  EXPECT_TRUE(ok->defaulted);

  // -0 is read as the unsigned integer 0.
  auto full = read_sample(R"({"req":-0,"nullable":"x","null_when_absent":3,"omittable":4,"defaulted":false})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->req, 0u);
  EXPECT_EQ(full->nullable, "x");
  EXPECT_EQ(full->null_when_absent, 3u);
  EXPECT_EQ(full->omittable, 4u);
  EXPECT_FALSE(full->defaulted);

  struct Case {
    std::string text, message;
    bool custom = false;
  };
  // With several faults only one is reported: in {} both required members are missing and req is
  // named.
  const Case failures[] = {
      {R"({"nullable":null})", "missing field `req`"},
      {R"({"req":1})", "missing field `nullable`"},
      {R"({})", "missing field `req`"},
      {R"({"req":1,"nullable":null,"req":2})", "duplicate field `req`"},
      {R"({"req":1,"nullable":null,"req":2})", "twice: req", true},
      {R"({"req":1,"nullable":null,"extra":2})",
       "unknown field `extra`, expected one of `req`, `nullable`, `null_when_absent`, `omittable`, `defaulted`"},
      {R"({"req":null,"nullable":null})", "invalid type: null, expected u32"},
      {R"({"req":1,"nullable":null,"omittable":null})", "invalid type: null, expected u64"},
      {R"({"req":1,"nullable":null,"defaulted":null})", "invalid type: null, expected a boolean"},
      {R"({"req":1,"nullable":null,"defaulted":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"req":4294967296,"nullable":null})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"req":-1,"nullable":null})", "invalid value: integer `-1`, expected u32"},
      {R"({"req":1.0,"nullable":null})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"req":1e2,"nullable":null})", "invalid type: floating point `1e2`, expected u32"},
      {R"({"req":18446744073709551616,"nullable":null})",
       "invalid value: integer `18446744073709551616`, expected u32"},
      {R"({"req":"1","nullable":null})", "invalid type: string \"1\", expected u32"},
      {R"({"req":1,"nullable":5})", "invalid type: integer `5`, expected a string"},
      {R"([1])", "invalid type: sequence, expected struct Sample"},
      {R"({"req":1,"nullable":null} x)", "trailing characters at line 1, column 27 (byte 26)"},
  };
  for (const auto& c : failures) {
    auto r = read_sample(c.text, c.custom);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonReader, DigestsBytesAndVariants) {
  // Returns the digest as lowercase hex, or the error message.
  auto digest = [](const std::string& text) -> std::string {
    Digest32 d{};
    auto st = read_json(text, [&](Value& v) { return v.get_digest(d); });
    return st ? crypto::to_lower_hex(d) : st.error().message;
  };
  auto ints = [](int n, int value) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(value);
    return s + "]";
  };
  std::string expected_hex;
  for (int i = 0; i < 32; ++i) expected_hex += "ff";
  EXPECT_EQ(digest(ints(32, 255)), expected_hex);
  EXPECT_EQ(digest(ints(31, 1)), "invalid length 31, expected an array of 32 bytes");
  EXPECT_EQ(digest(ints(33, 1)), "invalid length 33, expected an array of 32 bytes");
  // Builds [256,1,...,1] of 32 elements: the final ] of ints(31, 1) is dropped and its [ turned
  // into a comma, so only 256 is wrong, and it is named against u8.
  EXPECT_EQ(digest("[256" + ints(31, 1).substr(0, ints(31, 1).size() - 1).replace(0, 1, ",") + "]"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(digest("\"00\""), "invalid type: string \"00\", expected an array of 32 bytes");

  std::vector<uint8_t> bytes;
  auto read_bytes = [&](const std::string& text) {
    return read_json(text, [&](Value& v) { return v.get_bytes(bytes); });
  };
  ASSERT_TRUE(read_bytes("[0, 1,255]"));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 255}));
  // Reading [] after [0,1,255] leaves bytes empty, so get_bytes replaces the vector's contents.
  ASSERT_TRUE(read_bytes("[]"));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(read_bytes("[1,-1]").error().message, "invalid value: integer `-1`, expected u8");

  static constexpr std::string_view kNames[] = {"Cause", "Use"};
  auto variant = [](const std::string& text) -> std::string {
    // 99 remains only when the read fails.
    size_t index = 99;
    auto st = read_json(text, [&](Value& v) -> Status {
      auto i = v.get_variant(kNames);
      if (!i) return std::unexpected(i.error());
      index = *i;
      return {};
    });
    return st ? std::to_string(index) : st.error().message;
  };
  EXPECT_EQ(variant("\"Use\""), "1");
  EXPECT_EQ(variant("\"use\""), "unknown variant `use`, expected one of `Cause`, `Use`");
  EXPECT_EQ(variant("\"C\\u0061use\""), "0");
}

// Byte arrays are read from their text when it is plain and element by element otherwise: both
// ways must accept and refuse the same texts, with the same words, inside a document or at its root.
TEST(JsonReader, ByteArraysPlainOrNot) {
  struct Case {
    std::string text;
    bool read;
    std::string result;  // the bytes as decimals joined by '.', or the message (when not empty)
  };
  const std::vector<Case> cases = {
      {"[]", true, ""},
      {"[ \n]", true, ""},
      {"[0]", true, "0"},
      {"[ 0 , 255 ]\t", true, "0.255"},
      {"[7,80,199]", true, "7.80.199"},
      {"[-0,1]", true, "0.1"},  // "-0" is the integer 0
      {"[256]", false, "invalid value: integer `256`, expected u8"},
      {"[1000]", false, "invalid value: integer `1000`, expected u8"},
      {"[1,-1]", false, "invalid value: integer `-1`, expected u8"},
      {"[1.0]", false, "invalid type: floating point `1.0`, expected u8"},
      {"[1e2]", false, "invalid type: floating point `1e2`, expected u8"},
      {"[\"1\"]", false, "invalid type: string \"1\", expected u8"},
      {"[[1]]", false, "invalid type: sequence, expected u8"},
      {"[null]", false, "invalid type: null, expected u8"},
      {"[1,tru]", false, "invalid literal"},
      {"[01]", false, ""},  // a leading zero: refused, in the parser's words
      {"[1,]", false, ""},
      {"[,1]", false, ""},
      {"[1 2]", false, ""},
      {"[1,,2]", false, ""},
  };
  auto as_text = [](const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out += '.';
      out += std::to_string(bytes[i]);
    }
    return out;
  };
  for (const Case& c : cases) {
    // Each case is read at the root and as member a followed by b:[5], so the reader must also
    // carry on correctly after the array.
    for (const std::string& doc : {c.text, "{\"a\":" + c.text + ",\"b\":[5]}"}) {
      // Starts as {9,9}, so a successful read must replace the contents, not append to them.
      std::vector<uint8_t> bytes = {9, 9};
      std::vector<uint8_t> after;
      auto st = read_json(doc, [&](Value& v) -> Status {
        if (doc == c.text) return v.get_bytes(bytes);
        return v.for_each_member([&](std::string_view key, Value& m) { return m.get_bytes(key == "a" ? bytes : after); });
      });
      if (!c.read) {
        ASSERT_FALSE(st) << doc;
        // A fault of the syntax is followed by where it is ("at line 1, column 4 (byte 3)").
        if (!c.result.empty()) {
          // Faults of the syntax carry a position suffix; faults of an element's value must match
          // exactly.
          EXPECT_TRUE(st.error().message == c.result || st.error().message.starts_with(c.result + " at line 1"))
              << doc << ": " << st.error().message;
        }
        continue;
      }
      ASSERT_TRUE(st) << doc << ": " << st.error().message;
      EXPECT_EQ(as_text(bytes), c.result) << doc;
      if (doc != c.text) {
        EXPECT_EQ(after, std::vector<uint8_t>{5}) << doc;
      }
    }
  }
}

// A plain array at the root with content after it: the parser refuses to enter it, and the read
// ends with the words and place a non-plain array gets (this once crashed the plain path).
TEST(JsonReader, RootByteArrayWithTrailingContent) {
  // Each pair holds a plain array and a spaced one of the same meaning, both followed by trailing
  // content.
  const std::string cases[][2] = {
      {"[1,2]x", "[1, 2]x"}, {"[1,2]]", "[1, 2]]"}, {"[1,2],[3]", "[1, 2],[3]"}, {"[]x", "[ ]x"}, {"[1,2]{}", "[1, 2]{}"}};
  for (const auto& [plain, spaced] : cases) {
    for (bool digest : {false, true}) {
      auto message = [&](const std::string& text) {
        std::vector<uint8_t> bytes;
        Digest32 d{};
        // The digest reader is tried too: none of these arrays has 32 elements, but the plain and
        // spaced texts must still fail with the same words.
        auto st = read_json(text, [&](Value& v) { return digest ? v.get_digest(d) : v.get_bytes(bytes); });
        return st ? std::string("read") : st.error().message;
      };
      // The words, without the place: the spaced text has more characters before the fault.
      auto words = [](const std::string& m) { return m.substr(0, m.find(" at line")); };
      const std::string plain_message = message(plain), spaced_message = message(spaced);
      EXPECT_EQ(words(plain_message), words(spaced_message)) << plain << " / " << spaced;
      if (!digest) {
        EXPECT_TRUE(plain_message.starts_with("trailing characters at line 1")) << plain << ": " << plain_message;
      }
    }
  }
}

// The same texts read as free JSON: the byte reader accepts exactly the arrays whose elements are
// all integers 0..255, and reads the same values.
TEST(JsonReader, ByteArraysAgreeWithTheValueReader) {
  // The first six entries are candidate elements (0, 1, 9, 25, 255, 256); the rest are stray
  // pieces that may break the syntax or the element type.
  const std::string alphabet[] = {"0", "1", "9", "25", "255", "256", "07", "-0", "-1", "1.5", "2e1", " ", ",", "]", "[", "\"x\"", "null"};
  uint64_t state = 12345;
  // A fixed-seed linear congruential generator, so the texts are the same on every run; the shift
  // drops the low bits.
  auto next = [&] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int round = 0; round < 3000; ++round) {
    std::string text = "[";
    const int pieces = static_cast<int>(next() % 7);
    for (int i = 0; i < pieces; ++i) {
      // Mostly well-formed elements, now and then a stray piece.
      if (next() % 4 == 0) {
        text += alphabet[next() % std::size(alphabet)];
      } else {
        if (i > 0) text += ',';
        text += alphabet[next() % 6];
      }
    }
    text += "]";
    std::vector<uint8_t> bytes;
    auto st = read_json(text, [&](Value& v) { return v.get_bytes(bytes); });
    auto value = parse_json(text);
    std::optional<std::vector<uint8_t>> expected;
    // Expected bytes exist only when parse_json yields an array whose every element is an unsigned
    // integer up to 255.
    if (value && value->type() == JsonValue::Type::Array) {
      expected.emplace();
      for (const JsonValue& e : value->as_array()) {
        if (e.type() != JsonValue::Type::UInt || e.as_uint() > 255) {
          expected.reset();
          break;
        }
        expected->push_back(static_cast<uint8_t>(e.as_uint()));
      }
    }
    // Both readers must agree on success and, when both succeed, on the values.
    EXPECT_EQ(st.has_value(), expected.has_value()) << text << (st ? "" : ": " + st.error().message);
    if (st && expected) {
      EXPECT_EQ(bytes, *expected) << text;
    }
  }
}

// A text may be read in place only when the bytes the reader reads ahead lie on the page of its
// last byte: a text ending just before a page nobody may read is copied, and one ending further
// from it is read where it lies.
TEST(JsonReader, PaddingOnLastPage) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Two pages, the second made unreadable, so any read past the end of the first page would fault.
  void* map = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  const std::string doc = "[1,2,3]";
  auto at_distance = [&](size_t gap) {  // the text ends `gap` bytes before the unreadable page
    // The text ends gap bytes before the protected page: with gap 0 its last byte is the last
    // readable byte.
    char* start = base + page - gap - doc.size();
    std::memcpy(start, doc.data(), doc.size());
    return std::string_view(start, doc.size());
  };
  // With fewer than kReadPadding bytes before the protected page the text may not be read in
  // place, and an empty view does not qualify either.
  EXPECT_FALSE(padding_on_last_page(at_distance(0)));
  EXPECT_FALSE(padding_on_last_page(at_distance(kReadPadding - 1)));
  EXPECT_FALSE(padding_on_last_page(std::string_view(base, 0)));
  const std::string_view far = at_distance(kReadPadding + 1);
#if !defined(QUILLMAR_ADDRESS_SANITIZER)
  // The far text's in-place answer is asserted only when QUILLMAR_ADDRESS_SANITIZER is not
  // defined; the reads below run either way.
  ASSERT_TRUE(padding_on_last_page(far));
#endif
  for (std::string_view text : {at_distance(0), far}) {
    std::vector<uint8_t> bytes;
    auto read = [&](Value& v) { return v.get_bytes(bytes); };
    // The near text goes through plain read_json and the far one through PaddedText; both must
    // read 1, 2, 3 without touching the protected page.
    auto st = padding_on_last_page(text) ? read_json(PaddedText{text}, read) : read_json(text, read);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  }
  ::munmap(map, 2 * page);
}

TEST(JsonReader, NestedReadsKeepTheirStrings) {
  // A read inside a read (a payload inside a record) must not clobber the outer document.
  std::string outer_key, inner_value;
  // The outer document holds a string whose text is itself a JSON array.
  auto st = read_json(R"({"outer":"[\"inner\"]"})", [&](Value& v) {
    return v.for_each_member([&](std::string_view key, Value& m) -> Status {
      auto text = m.get_string();
      if (!text) return std::unexpected(text.error());
      // The inner read runs while the outer read is still inside for_each_member.
      auto inner = read_json(*text, [&](Value& iv) {
        return iv.for_each_element([&](Value& e) -> Status {
          auto s = e.get_string();
          if (!s) return std::unexpected(s.error());
          inner_value = std::string(*s);
          return {};
        });
      });
      // key is copied only after the inner read, so a reader that reused the outer read's string
      // storage would show up here as a wrong key.
      outer_key = std::string(key);
      return inner;
    });
  });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(outer_key, "outer");
  EXPECT_EQ(inner_value, "inner");
}

}  // namespace
}  // namespace quillmar::json

#include "core/json/canonical_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/json/canonical.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "tests/cpp/test_support.h"

namespace quillmar::json {
namespace {

// The canonical bytes of a text through the owned value tree: an independent path, which sorts
// every object's members itself.
std::string via_tree(std::string_view text) {
  auto tree = parse_json(text);
  if (!tree) return "error: " + tree.error().message;
  auto c = canonical_json(*tree);
  return c ? *c : "error: " + c.error().message;
}

std::string streamed(std::string_view text) {
  auto c = canonicalize_text(text);
  return c ? *c : "error: " + c.error().message;
}

TEST(CanonicalText, StreamedMatchesValueTree) {
  // Runs of byte values are written in batches; runs break at other values and at 64 elements.
  auto array_of = [](size_t n, auto element) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + element(i);
    return s + "]";
  };
  const std::string texts[] = {
      array_of(200, [](size_t i) { return std::to_string(i % 256); }),
      array_of(130, [](size_t i) { return std::to_string(i * 7 % 300); }),
      array_of(70, [](size_t i) { return i % 65 == 64 ? std::string("-1") : std::to_string(i % 256); }),
      array_of(66, [](size_t i) { return i == 63 ? std::string("[1,2]") : std::to_string(255 - i); }),
      array_of(64, [](size_t i) { return i % 2 ? std::string("{\"b\":1,\"a\":[3,2]}") : std::string("-0"); }),
      "[[],[0],[255,256],[1.5,2],{\"k\":[9007199254740991]}]",
  };
  for (const std::string& text : texts) {
    auto tree = parse_json(text);
    ASSERT_TRUE(tree) << tree.error().message;
    auto streamed = canonicalize_text(text);
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(*streamed, via_tree(text)) << text;
    // In place, from a padded buffer, appending to what the output already holds.
    std::string padded = text + std::string(kReadPadding, '\0');
    std::string out = "prefix";
    ASSERT_TRUE(canonicalize_text(PaddedText{std::string_view(padded.data(), text.size())}, out));
    EXPECT_EQ(out, "prefix" + *streamed);
  }
  // A byte run holding an unsafe integer fails with the exact message.
  auto unsafe = canonicalize_text("[1,2,9007199254740992,3]");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message, "integer 9007199254740992 exceeds the I-JSON safe range required by JCS");
}

TEST(CanonicalText, Errors) {
  struct Case {
    std::string text;
    ErrorCode code;
    std::string message;  // empty: any message
  };
  using K = ErrorCode;
  const Case cases[] = {
      {"[9007199254740992]", K::NotCanonical,
       "integer 9007199254740992 exceeds the I-JSON safe range required by JCS"},
      {"{\"a\":1e20}", K::NotCanonical,
       "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      // A malformed text is malformed even when an earlier number has no canonical form.
      {"[1e20, tru]", K::Malformed, "invalid literal at line 1, column 8 (byte 7)"},
      {"{\"a\":1,\"a\":1}", K::Malformed, "duplicate key `a` in object"},
      {"[1] 2", K::Malformed, ""},
      {"", K::Malformed, ""},
  };
  for (const auto& c : cases) {
    auto out = canonicalize_text(c.text);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().code, c.code) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(out.error().message, c.message) << c.text;
    }
  }
}


TEST(CanonicalText, StringLiteralsAreCopiedInCanonicalForm) {
  // Every escape a text may hold, against the tree path (which unescapes, then escapes again).
  const std::string texts[] = {
      R"(["plain","\"\\\/\b\f\n\r\t"])",
      R"(["\u0000\u0001\u001f\u0020\u007f\u0080\u00e9\u20ac\uffff"])",
      R"(["\ud83d\ude00","a\uD83D\uDE00b","\u0022\u005c\u002F"])",
      R"({"\u0062":1,"a\n":2,"a":3,"\ud83d\ude00":4,"\uff61":5})",
      "[\"caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80 \x7f\"]",
      R"(["a\"b","long run of plain text before an escape \n and after it, long enough for the wide scan"])",
  };
  for (const std::string& text : texts) EXPECT_EQ(streamed(text), via_tree(text)) << text;
  EXPECT_EQ(streamed(R"(["\u00e9\/"])"), "[\"\xc3\xa9/\"]");
  EXPECT_EQ(streamed(R"(["\u001F\u0008"])"), R"(["\u001f\b"])");
}

// Each escape at each offset of a literal: the scan that skips eight plain bytes at a time must stop
// at every backslash and at the closing quote wherever they fall in a word.
TEST(CanonicalText, EscapesAtEveryOffsetOfALiteral) {
  const std::string base = "abcdefghijklmnopqrst";
  for (const char* escape : {"\\\"", "\\\\", "\\n", "\\/", "\\u0001", "\\u00e9", "\\ud83d\\ude00"}) {
    for (size_t at = 0; at <= 16; ++at) {
      const std::string text = "[\"" + base.substr(0, at) + escape + base.substr(at) + "\",\"" + base.substr(0, at) + "\"]";
      EXPECT_EQ(streamed(text), via_tree(text)) << text;
      const std::string key = "{\"" + base.substr(0, at) + escape + "\":1,\"" + base.substr(0, at) + "\":2}";
      EXPECT_EQ(streamed(key), via_tree(key)) << key;
    }
  }
}

TEST(CanonicalText, BadEscapesAreRefusedWhereTheyStand) {
  const struct {
    std::string text;
    size_t at;  // the escape's backslash
  } cases[] = {
      {R"(["ok","\x"])", 7},         {R"(["\u12g4"])", 2},       {R"(["\u12"])", 2},
      {R"(["\ud83d"])", 2},          {R"(["\ud83dx"])", 2},      {R"(["\ude00"])", 2},
      {R"(["\ud83d\u0041"])", 2},   {R"({"\q":1})", 2},         {R"({"a":1,"b\ud800":2})", 9},
      {R"(["a","b","\U0041"])", 10},
  };
  for (const auto& c : cases) {
    auto r = canonicalize_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, ErrorCode::Malformed);
    EXPECT_EQ(r.error().message, "invalid escape or unicode code point in string" + testing::located(c.text, c.at))
        << c.text;
  }
}

// Of several numbers without canonical form, the one reported is the first the canonical form
// meets: members in key order, depth first, arrays in their order.
TEST(CanonicalText, TheFirstFaultInCanonicalOrderIsReported) {
  const std::string unsafe_min = "integer -9223372036854775808 exceeds the I-JSON safe range required by JCS";
  const std::string big = "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS";
  auto unsafe = [](std::string_view n) { return "integer " + std::string(n) + " exceeds the I-JSON safe range required by JCS"; };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"b":1e20,"a":[-9223372036854775808]})", unsafe_min},
      {R"({"a":[-9223372036854775808],"b":1e20})", unsafe_min},
      {R"([1e20,-9223372036854775808])", big},
      {R"({"b":{"z":9007199254740992,"y":1e20},"a":1})", big},
      {R"({"b":[9007199254740993],"aa":{"c":9007199254740994,"b":9007199254740995}})", unsafe("9007199254740995")},
      {R"({"b":[9007199254740993],"aa":[9007199254740994,9007199254740995]})", unsafe("9007199254740994")},
      {R"([{"b":9007199254740993,"a":9007199254740994},9007199254740995])", unsafe("9007199254740994")},
      {R"({"\uff61":9007199254740993,"\ud83d\ude00":9007199254740994})", unsafe("9007199254740994")},
      {R"({"a":1,"b":{"d":[1,{"f":9007199254740996,"e":9007199254740997}],"c":2}})", unsafe("9007199254740997")},
      // Sorted input is not read twice: the first met is the first in canonical order.
      {R"({"a":9007199254740998,"b":9007199254740999})", unsafe("9007199254740998")},
      // A member after a double or a negative integer without canonical form is still told apart
      // from the one before it ("xb" was once read as "b", a repeated key).
      {R"({"b":1e20,"xb":1,"a":0})", big},
      {R"({"b":-9007199254740993,"xb":1,"a":0})", unsafe("-9007199254740993")},
      {R"({"b":[1e20],"xb":1e20,"a":0})", big},
      {R"({"\u00e9":-9007199254740993,"\ud83d\ude00":1,"a":0})", unsafe("-9007199254740993")},
  };
  for (const auto& c : cases) {
    auto r = canonicalize_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, ErrorCode::NotCanonical) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // The owned-value path sorts before it writes: it must agree.
    EXPECT_EQ(via_tree(c.text), "error: " + c.message) << c.text;
  }
}

// Two numbers without canonical form under keys that code point order and UTF-16 order sort apart:
// a character from U+E000 to U+FFFF against one above U+FFFF, whose first UTF-16 unit (a high
// surrogate, D800..DBFF) is the smaller. The fault reported is the one under the UTF-16-first key,
// whichever way the document orders them, at every way into canonical form.
struct TwoFaults {
  std::string text;
  std::string message;
};
std::vector<TwoFaults> two_fault_documents() {
  const std::string unsafe = "integer 9007199254740993 exceeds the I-JSON safe range required by JCS";
  const std::string unsafe_negative = "integer -9007199254740993 exceeds the I-JSON safe range required by JCS";
  const std::string big = "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS";
  const std::string huge = "number 18446744073709552000 would serialize as an integer outside the I-JSON safe range required by JCS";
  const std::string e000 = "\xEE\x80\x80", f600 = "\xF0\x9F\x98\x80", ff61 = "\xEF\xBD\xA1", u10000 = "\xF0\x90\x80\x80";
  const std::string fffd = "\xEF\xBF\xBD", u10ffff = "\xF4\x8F\xBF\xBF";
  auto obj = [](const std::string& k1, const std::string& v1, const std::string& k2, const std::string& v2) {
    return "{\"" + k1 + "\":" + v1 + ",\"" + k2 + "\":" + v2 + "}";
  };
  return {
      // U+1F600 (D83D DE00) sorts before U+E000 in UTF-16, after it by code point.
      {obj(e000, "1e20", f600, "9007199254740993"), unsafe},
      {obj(f600, "9007199254740993", e000, "1e20"), unsafe},
      // A float and an integer too large for 64 bits (read as a double).
      {obj(e000, "0.5e21", f600, "18446744073709551616"), huge},
      // U+10000 (D800 DC00) before U+FF61; U+10FFFF (DBFF DFFF) before U+FFFD.
      {obj(ff61, "9007199254740993", u10000, "1e20"), big},
      {obj(u10ffff, "-9007199254740993", fffd, "1e20"), unsafe_negative},
      // The keys written as escapes, and differing only after a common prefix.
      {R"({"\ue000":1e20,"\ud83d\ude00":9007199254740993})", unsafe},
      {obj("k" + e000, "1e20", "k" + f600, "9007199254740993"), unsafe},
      // Deeper: the key order decides at the level where the two paths part.
      {"{\"a\":" + obj(e000, "[1e20]", f600, "{\"z\":9007199254740993}") + "}", unsafe},
      {"{\"" + e000 + "\":{\"a\":1e20}, \"" + f600 + "\":[0, 9007199254740993]}", unsafe},
      // In a list of records: the first element holding a fault decides, then its key order.
      {"[{\"ok\":1}, " + obj(e000, "1e20", f600, "9007199254740993") + ", [1e20]]", unsafe},
  };
}

TEST(CanonicalText, TheFirstFaultInUtf16OrderAtEveryEntryPoint) {
  // Long enough that a list is read an element at a time.
  std::string filler;
  while (filler.size() < (size_t{1} << 20) + 4096) filler += "{\"b\":[1, 2, 3],\"a\":\"x\"},";
  for (const TwoFaults& c : two_fault_documents()) {
    auto whole = canonicalize_text(c.text);
    ASSERT_FALSE(whole) << c.text;
    EXPECT_EQ(whole.error().code, ErrorCode::NotCanonical) << c.text;
    EXPECT_EQ(whole.error().message, c.message) << c.text;
    EXPECT_EQ(via_tree(c.text), "error: " + c.message) << c.text;

    // An owned value built with its members in code point order, and in the reverse order.
    auto tree = parse_json("[" + c.text + "]");
    ASSERT_TRUE(tree) << tree.error().message;
    JsonValue value = tree->as_array()[0];
    for (int turn = 0; turn < 2; ++turn) {
      if (value.type() == JsonValue::Type::Object) {
        auto& members = value.as_object();
        std::sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
          return turn == 0 ? a.first < b.first : b.first < a.first;  // bytes: code point order
        });
      }
      auto direct = canonical_json(value);
      ASSERT_FALSE(direct) << c.text;
      EXPECT_EQ(direct.error().message, c.message) << c.text;
    }

    // Streamed to a sink, short and as the last element of a long list read element by element.
    for (const std::string& text : {c.text, "[" + filler + c.text + "]"}) {
      std::string padded = text + std::string(kReadPadding, ' ');
      auto streamed = canonicalize_to(PaddedText{std::string_view(padded.data(), text.size())},
                                      [](std::string_view) -> Status { return {}; });
      ASSERT_FALSE(streamed) << text.substr(0, 80);
      EXPECT_EQ(streamed.error().code, ErrorCode::NotCanonical);
      EXPECT_EQ(streamed.error().message, c.message) << c.text;
    }
  }
}

// The fast ways into canonical form -- byte arrays read from their text in blocks (with any
// whitespace between their tokens), a long list read an element at a time -- give the bytes, or the
// error, that the owned value tree gives, which reads every value one at a time. Tricky elements:
// whitespace around and inside byte arrays, arrays that look like byte arrays and are not, large
// integers, escapes, keys beyond the Basic Multilingual Plane.
TEST(CanonicalText, FastPathsAgreeWithTheValueTree) {
  const std::string elements[] = {
      "[1, 2, 3]", "[ 1 ,2\n,\t3 ]", "[\r\n255,\r\n0\r\n]", "[ ]", "[\n]", "[]", "[0 ]", "[ 0]",
      "[" + std::string(70, ' ') + "7" + std::string(70, '\n') + "," + std::string(63, ' ') + "8]",
      "{\"b\": [ 1 , 2 ], \"a\": [[ 3, 4 ], [ ], [5 ,6]]}",
      // Like byte arrays, but not: read value by value, or refused.
      "[256, 1]", "[-0, 1]", "[1.0, 2]", "[1, -1]", "[1, 2e0]", "[1, \"2\"]", "[1, null]", "[1, [2]]",
      "[1 2]", "[01]", "[1,]", "[1, ,2]", "[ ,1]", "[1\f]",
      // Integers at and past the safe range, and past 64 bits.
      "[9007199254740991, 1]", "[9007199254740992]", "[-9007199254740991, 0]", "[-9007199254740992, 0]",
      "[18446744073709551615]", "[18446744073709551616]", "[1, 2, 100000000000000000000]",
      // Escapes in strings and keys.
      R"({"\u00e9": [1, 2], "e\u0301": "\ud83d\ude00", "\/": "\u001f\b\"\\"})",
      R"(["\u0000\u007f\u2028", "a\/b"])",
      // Keys beyond the Basic Multilingual Plane against keys from U+E000 up.
      "{\"\xEE\x80\x80\": [1, 2], \"\xF0\x9F\x98\x80\": [3], \"\xEF\xBD\xA1\": [4, 5]}",
      R"({"\ue000": 1, "\ud83d\ude00": 2, "\ud800\udc00": [ 0 ]})",
  };
  std::string filler;
  while (filler.size() < (size_t{1} << 20) + 4096) filler += "{\"b\":[1, 2, 3],\"a\":\"x\"},";
  auto via_stream = [](const std::string& text) -> std::string {
    std::string padded = text + std::string(kReadPadding, ']');
    std::string out;
    auto st = canonicalize_to(PaddedText{std::string_view(padded.data(), text.size())}, [&](std::string_view piece) -> Status {
      out.append(piece);
      return {};
    });
    return st ? out : "error: " + st.error().message;
  };
  for (const std::string& element : elements) {
    EXPECT_EQ(streamed(element), via_tree(element)) << element;
    EXPECT_EQ(via_stream(element), via_tree(element)) << element;
    // As an element of a list long enough to be read an element at a time, and inside an object.
    const std::string list = "[" + filler + element + " , " + element + "]";
    const std::string expected = via_tree(list);
    EXPECT_EQ(via_stream(list), expected) << element;
    EXPECT_EQ(streamed(list), expected) << element;
    const std::string object = "{\"z\": " + element + ", \"a\": [" + element + "]}";
    EXPECT_EQ(streamed(object), via_tree(object)) << element;
  }
}

// A value nested in many objects whose members are out of order is put in place once, and the
// pieces handed out equal the whole.
TEST(CanonicalText, NestedReorderedObjects) {
  std::string deep = "\"leaf\"";
  for (int level = 0; level < 120; ++level) {
    deep = "{\"z\":" + deep + ",\"a" + std::to_string(level) + "\":[" + std::to_string(level) + "]}";
  }
  const std::string texts[] = {
      deep,
      R"([{"b":{"d":1,"c":{"f":2,"e":3}},"a":[{"y":1,"x":2},{"n":{"q":1,"p":2}}]},{"k":1}])",
      R"({"c":{},"b":[{"z":{}, "y":[]}],"a":{"b":1,"a":{"d":[{"b":2,"a":1}],"c":0}}})",
  };
  for (const std::string& text : texts) {
    const std::string expected = via_tree(text);
    EXPECT_EQ(streamed(text), expected);
    std::string padded = text + std::string(kReadPadding, ' ');
    auto c = canonicalize(PaddedText{std::string_view(padded.data(), text.size())});
    ASSERT_TRUE(c) << c.error().message;
    std::string pieces;
    ASSERT_TRUE(c->write_to([&](std::string_view piece) -> Status {
      pieces.append(piece);
      return {};
    }));
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(c->size(), expected.size());
  }
  // A sink that refuses stops the writing with its error.
  std::string padded = texts[1] + std::string(kReadPadding, ' ');
  auto c = canonicalize(PaddedText{std::string_view(padded.data(), texts[1].size())});
  ASSERT_TRUE(c);
  int calls = 0;
  auto refused = c->write_to([&](std::string_view) -> Status {
    ++calls;
    return fail(ErrorCode::Io, "full");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "full");
  EXPECT_EQ(calls, 1);
}

// Random documents with keys in random order: the streamed form equals the tree's, and repeated keys
// anywhere are refused.
TEST(CanonicalText, RandomDocumentsAgreeWithTheTree) {
  std::mt19937 rng(20240611);
  const std::vector<std::string> keys = {"a", "b", "aa", "ab", "B", "\\u00e9", "\\ud83d\\ude00", "\\uff61", "\\n", "k\\\"q", ""};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const int kind = static_cast<int>(rng() % (depth > 4 ? 4 : 7));
    switch (kind) {
      case 0: return std::to_string(static_cast<int>(rng() % 600) - 100);
      case 1: return "\"s" + std::to_string(rng() % 10) + "\\t\"";
      case 2: return rng() % 2 ? "true" : "null";
      case 3: return std::to_string(rng() % 1000) + ".25";
      case 4: case 5: {
        std::vector<std::string> chosen(keys);
        std::shuffle(chosen.begin(), chosen.end(), rng);
        chosen.resize(rng() % 6);
        std::string s = "{";
        for (size_t i = 0; i < chosen.size(); ++i) s += (i ? "," : "") + ("\"" + chosen[i] + "\":") + value(depth + 1);
        return s + "}";
      }
      default: {
        std::string s = "[";
        const int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + value(depth + 1);
        return s + "]";
      }
    }
  };
  int reordered = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = value(0);
    const std::string expected = via_tree(text);
    EXPECT_EQ(streamed(text), expected) << text;
    reordered += text != expected;
  }
  EXPECT_GT(reordered, 100) << "too few documents needed reordering to mean anything";
}

// Mutated texts: whatever the bytes, canonical bytes that come out are their own canonical form.
TEST(CanonicalText, MutatedTextsGiveFixedPoints) {
  std::mt19937_64 rng(3);
  const std::string valid =
      R"({"space":[0,0,0,0],"kind_schema_map":[[[1,1,1,1],"Request"]],"author_keys":{"a":[[2,2,2,2]]},"n":-5e-3,"s":"\u00e9\n"})";
  int canonical = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = testing::mutate(valid, rng);
    auto canon = canonicalize_text(text);
    if (!canon) {
      EXPECT_FALSE(canon.error().message.empty()) << text;
      continue;
    }
    ++canonical;
    auto twice = canonicalize_text(*canon);
    ASSERT_TRUE(twice) << *canon;
    EXPECT_EQ(*twice, *canon);
  }
  EXPECT_GT(canonical, 0);
}

// A long list goes out as it is read, a megabyte at a time, and what goes out is the canonical form
// however the elements' members were ordered.
TEST(CanonicalText, ALongListIsHandedOutAsItIsRead) {
  std::string text = "[";
  for (int i = 0; i < 80000; ++i) {
    text += (i ? "," : "") + std::string("{\"z\":") + std::to_string(i) + ",\"a\":[\"item " + std::to_string(i) +
            "\",{\"y\":1,\"x\":2}]}";
  }
  text += "]";
  ASSERT_GT(text.size(), size_t{3} << 20);
  const std::string expected = via_tree(text);
  std::string padded = text + std::string(kReadPadding, ' ');
  const PaddedText in{std::string_view(padded.data(), text.size())};
  std::string out;
  std::vector<size_t> handed_at;  // how much had gone out at each hand-over
  ASSERT_TRUE(canonicalize_to(in, [&](std::string_view piece) -> Status {
    if (handed_at.empty() || out.size() != handed_at.back()) handed_at.push_back(out.size());
    out.append(piece);
    return {};
  }));
  EXPECT_EQ(out, expected);
  EXPECT_GE(handed_at.size(), 3u) << "the list was not handed out in parts";

  // A number without canonical form near the end: what went out before is a prefix of the canonical
  // form of the elements before it, and the error says why the rest is missing.
  std::string bad = text;
  bad.insert(bad.size() - 1, ",[9007199254740992]");
  std::string padded_bad = bad + std::string(kReadPadding, ' ');
  std::string partial;
  auto r = canonicalize_to(PaddedText{std::string_view(padded_bad.data(), bad.size())}, [&](std::string_view piece) -> Status {
    partial.append(piece);
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotCanonical);
  EXPECT_FALSE(partial.empty());
  EXPECT_TRUE(expected.starts_with(partial));
  // A short document that fails gives nothing at all.
  std::string short_bad = "[1,9007199254740992]" + std::string(kReadPadding, ' ');
  std::string nothing;
  EXPECT_FALSE(canonicalize_to(PaddedText{std::string_view(short_bad.data(), 20)}, [&](std::string_view piece) -> Status {
    nothing.append(piece);
    return {};
  }));
  EXPECT_EQ(nothing, "");
}

// Lists read an element at a time agree with the whole reading: when that way gives the canonical
// form, it is the whole reading's; when it gives up, what it handed out is a prefix of it. Lists of
// random elements and mutations of them, with padding that is all brackets and quotes.
TEST(CanonicalText, ListsReadByElementsAgreeWithTheWholeReading) {
  std::mt19937_64 rng(20261214);
  const std::string elements[] = {R"({"b":1,"a":[2,{"d":null,"c":"x\u00e9"}]})", R"([1.50,-0,"]\"[",{}])",
                                  R"({"k\"":{"z":true,"y":1e2}})", "[]", "{}", R"([[["deep"]]])"};
  int by_elements = 0, gave_up = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = "[";
    for (size_t i = 0, n = rng() % 6; i < n; ++i) text += (i ? (rng() % 2 ? "," : " ,\n") : "") + elements[rng() % 6];
    text += "]";
    if (round % 2) text = testing::mutate(text, rng);
    std::string padded = text + std::string(kReadPadding, '"');
    for (size_t i = text.size(); i < padded.size(); i += 2) padded[i] = '[';
    std::string out;
    size_t handed = 0;
    const auto r = canonicalize_elements_to(PaddedText{std::string_view(padded.data(), text.size())},
                                            [&](std::string_view piece) -> Status {
                                              out.append(piece);
                                              return {};
                                            },
                                            {}, handed);
    const auto whole = canonicalize_text(text);
    if (r) {
      ++by_elements;
      ASSERT_TRUE(*r);
      ASSERT_TRUE(whole) << "read by elements, refused whole: " << whole.error().message << "\n" << text;
      EXPECT_EQ(out, *whole) << text;
    } else {
      ++gave_up;
      EXPECT_EQ(out.size(), handed);
      if (whole) {
        EXPECT_TRUE(whole->starts_with(out)) << text;
      }
    }
  }
  EXPECT_GT(by_elements, 1000);
  EXPECT_GT(gave_up, 300);
  // Nesting counts from the document: an element at the limit is read whole, and refused there.
  const std::string deep = "[" + std::string(127, '[') + std::string(127, ']') + "]";
  const std::string deeper = "[" + std::string(128, '[') + std::string(128, ']') + "]";
  const std::string deep_padded = deep + std::string(kReadPadding, ' ');
  const std::string deeper_padded = deeper + std::string(kReadPadding, ' ');
  size_t handed = 0;
  auto ignore = [](std::string_view) -> Status { return {}; };
  EXPECT_TRUE(canonicalize_elements_to(PaddedText{std::string_view(deep_padded).substr(0, deep.size())}, ignore, {},
                                       handed));
  EXPECT_TRUE(canonicalize_text(deep));
  EXPECT_FALSE(canonicalize_elements_to(PaddedText{std::string_view(deeper_padded).substr(0, deeper.size())}, ignore,
                                        {}, handed));
  EXPECT_FALSE(canonicalize_text(deeper));
}

}  // namespace
}  // namespace quillmar::json

#include "core/json/member_array.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::json {
namespace {

// `text` with padding that is all brackets and quotes: a scan that let what lies past the end
// count would split differently.
struct Padded {
  explicit Padded(std::string_view text) : bytes(std::string(text) + std::string(kReadPadding, '"')) {
    for (size_t i = text.size(); i < bytes.size(); i += 3) bytes[i] = (i / 3) % 2 ? ']' : '{';
    size = text.size();
  }
  PaddedText text() const { return {std::string_view(bytes.data(), size)}; }
  std::string bytes;
  size_t size;
};

// The elements found, as texts; none when the scan declines.
std::optional<std::vector<std::string>> split(std::string_view text, std::string_view key = "records") {
  const Padded padded(text);
  MemberArray out;
  if (!find_member_array(padded.text(), key, out)) return std::nullopt;
  EXPECT_EQ(text[out.open], '[');
  EXPECT_EQ(text[out.close], ']');
  std::vector<std::string> elements;
  for (const ElementSpan& e : out.elements) elements.emplace_back(text.substr(e.begin, e.end - e.begin));
  return elements;
}

using Elements = std::vector<std::string>;

TEST(MemberArray, FindsTheElementsOfTheNamedArrayOfTheRoot) {
  const struct {
    std::string_view text;
    Elements elements;
  } cases[] = {
      {R"({"records":[]})", {}},
      {R"({"records":[{}]})", {"{}"}},
      {R"({"records":[[],{},[{"a":[]}]]})", {"[]", "{}", R"([{"a":[]}])"}},
      {R"({"a":1,"records":[{"x":[1,2]},{"y":{"z":[]}}],"b":2})", {R"({"x":[1,2]})", R"({"y":{"z":[]}})"}},
      // Whitespace anywhere between the tokens the scan looks at.
      {" {\n \"records\" :\t[ {} ,\r\n{ } ] } ", {"{}", "{ }"}},
      // Brackets, braces, escaped quotes and a backslash at the end, inside strings, in and
      // before the array.
      {R"({"p":"]}[{\"records\":[","records":[{"s":"}]\"{[","t":"\\"},{"u":"\\\""}]})",
       {R"({"s":"}]\"{[","t":"\\"})", R"({"u":"\\\""})"}},
      // The key deeper down, or as a value, is not the member.
      {R"({"x":{"records":[1]},"y":"records","records":[{"a":"records"}]})", {R"({"a":"records"})"}},
      // Only the first member of that name is split; reading the rest finds the second.
      {R"({"records":[{}],"records":[1]})", {"{}"}},
      // Long elements, across the scan's 16-byte steps.
      {R"({"records":[{"data":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27]}]})",
       {R"({"data":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27]})"}},
      // What follows the array is the reader's concern: an unclosed root, content after it.
      {R"({"records":[{}])", {"{}"}},
      {R"({"records":[{}]} x)", {"{}"}},
  };
  for (const auto& c : cases) {
    auto got = split(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.elements) << c.text;
  }
  EXPECT_EQ(split(R"({"other":[{}],"records":[]})", "other"), Elements{"{}"});
}

std::optional<Elements> split_root(std::string_view text) {
  const Padded padded(text);
  MemberArray out;
  if (!find_root_array(padded.text(), out)) return std::nullopt;
  Elements elements;
  for (const ElementSpan& e : out.elements) elements.emplace_back(text.substr(e.begin, e.end - e.begin));
  return elements;
}

TEST(MemberArray, SplitsARootArrayAndNothingElse) {
  EXPECT_EQ(split_root("[]"), Elements{});
  EXPECT_EQ(split_root(" \n[ {\"a\":\"]\"} ,[1,[2]] ]\t"), (Elements{"{\"a\":\"]\"}", "[1,[2]]"}));
  for (std::string_view text : {"", " ", "{}", "[1]", "[{},\"x\"]", "[{}] x", "[{}] []", "[{}", "x[{}]"}) {
    EXPECT_FALSE(split_root(text)) << text;
  }
}

TEST(MemberArray, DeclinesWhatItDoesNotRecognise) {
  const std::string_view cases[] = {
      R"({})",                              // no such member
      R"({"records":{}})",                  // not an array
      R"({"records":null})",                //
      R"({"rec\u006frds":[{}]})",           // the name written with an escape
      R"({"records":[1]})",                 // an element that is not an object
      R"({"records":["{}"]})",              //
      R"({"records":[{},]})",               // a comma before the bracket
      R"({"records":[,{}]})",               // a comma first
      R"({"records":[{},,{}]})",            // two commas
      R"({"records":[{}{}]})",              // none
      R"({"records":[{} x {}]})",           // anything else between elements
      R"({"records":[{})",                  // not closed
      R"({"records":[{"a":[}]})",           // an element that does not close
      R"({"records":[{"a":"}]})",           // a string that does not close
      R"({"records":[{"a":"\"}]})",         //
      R"({"records")",                      // the text ends
      R"({"records":)",                     //
      R"(]{"records":[{}]})",               // a bracket closing nothing before the member
      "",
  };
  for (std::string_view text : cases) EXPECT_FALSE(split(text)) << text;
}

// A byte at a time, the plain way: the reference the scan is held to.
std::optional<Elements> reference_split_root(std::string_view t) {
  size_t i = t.find_first_not_of(" \t\n\r");
  if (i == std::string_view::npos || t[i] != '[') return std::nullopt;
  Elements elements;
  bool want = true;
  for (++i;; ++i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n')) ++i;
    if (i >= t.size()) return std::nullopt;
    if (t[i] == ']') {
      if (!elements.empty() && want) return std::nullopt;
      if (t.find_first_not_of(" \t\n\r", i + 1) != std::string_view::npos) return std::nullopt;
      return elements;
    }
    if (t[i] == ',') {
      if (want) return std::nullopt;
      want = true;
      continue;
    }
    if ((t[i] != '{' && t[i] != '[') || !want) return std::nullopt;
    const size_t begin = i;
    size_t depth = 0;
    bool in_string = false, closed = false;
    for (; i < t.size() && !closed; ++i) {
      const char c = t[i];
      if (c == '\\') {
        ++i;  // escapes the byte after it, in a string or not
      } else if (in_string) {
        in_string = c != '"';
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        closed = true;
      }
    }
    if (!closed) return std::nullopt;
    elements.emplace_back(t.substr(begin, i - begin));
    want = false;
    --i;
  }
}

// A caller that takes elements itself moves the scan past them to where it says they end, and the
// split is the one the scan finds alone; an element declined (0) is found by the scan. The caller
// is offered every element, in order, at its opening bracket.
TEST(MemberArray, AnElementTakerMovesTheScanPastWhatItTook) {
  const std::string text = R"({"a":[1],"records":[{"x":"]"} ,{"y":[{}]},[],{"z":"\""}],"b":{}})";
  const auto alone = split(text);
  ASSERT_TRUE(alone);
  const Padded padded(text);
  for (int every : {1, 2, 3}) {
    std::vector<size_t> offered;
    MemberArray out;
    ASSERT_TRUE(find_member_array(padded.text(), "records", out, [&](size_t begin) -> size_t {
      offered.push_back(begin);
      if (offered.size() % every != 0) return 0;
      // What the scan alone finds as this element's end.
      const std::string& element = (*alone)[offered.size() - 1];
      EXPECT_EQ(text.compare(begin, element.size(), element), 0);
      return begin + element.size();
    }));
    ASSERT_EQ(out.elements.size(), alone->size());
    ASSERT_EQ(offered.size(), alone->size());
    for (size_t k = 0; k < out.elements.size(); ++k) {
      EXPECT_EQ(out.elements[k].begin, offered[k]);
      EXPECT_EQ(text.substr(out.elements[k].begin, out.elements[k].end - out.elements[k].begin), (*alone)[k]);
    }
  }
  // A caller that says an element ends where it does not: the scan goes on from there and finds
  // what the text holds after it (here a stray bracket, which it declines).
  MemberArray out;
  EXPECT_FALSE(find_member_array(padded.text(), "records", out, [&](size_t begin) -> size_t {
    return text.compare(begin, 5, R"({"y":)") == 0 ? begin + 6 : 0;
  }));
}

// Random lists of elements full of quotes, backslashes and brackets, long enough to cross many
// 64-byte blocks, split as the reference splits them.
TEST(MemberArray, SplitsAsTheByteAtATimeReference) {
  std::mt19937_64 rng(7);
  const std::string_view alphabet[] = {"\"", "\\", "\\\\", "[", "]", "{", "}", "a", ",", " ", "1", "\"x\\\"y\""};
  int split_count = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = "[";
    for (size_t e = 0, n = rng() % 4; e < n; ++e) {
      text += e > 0 ? "," : "";
      text += rng() % 2 ? "{" : "[";
      for (size_t k = 0, len = rng() % 120; k < len; ++k) text += alphabet[rng() % std::size(alphabet)];
      text += rng() % 2 ? "}" : "]";
    }
    text += "]";
    const auto expected = reference_split_root(text);
    EXPECT_EQ(split_root(text), expected) << text;
    split_count += expected.has_value();
  }
  EXPECT_GT(split_count, 400);
}

}  // namespace
}  // namespace quillmar::json

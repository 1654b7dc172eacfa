#include "core/json/member_array.h"

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace quillmar::json

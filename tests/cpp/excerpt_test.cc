#include "core/base/excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

TEST(Excerpt, EscapesWhatCouldActOnATerminal) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain key", "plain key"},
      {"caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80"},  // printable stays
      {"\x1b[2J", "\\u001b[2J"},                                       // ESC: would clear the screen
      {"line\nquillmar: forged", "line\\u000aquillmar: forged"},       // a forged second line
      {"a\rb\tc", "a\\u000db\\u0009c"},
      {std::string("nul\0byte", 8), "nul\\u0000byte"},
      {"del\x7f", "del\\u007f"},
      {"c1\xc2\x85", "c1\\u0085"},                                     // NEL, a C1 control
      {"c1 end\xc2\x9f", "c1 end\\u009f"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                                // U+00A0 is printable
      {"rtl\xe2\x80\xaetxt", "rtl\\u202etxt"},                         // right-to-left override
      {"iso\xe2\x81\xa6x", "iso\\u2066x"},                             // isolate
      {"zw\xe2\x80\x8bsp", "zw\\u200bsp"},                             // zero-width space
      {"\xef\xbb\xbf" "bom", "\\ufeffbom"},
      {"back\\slash", "back\\\\slash"},                                // no text can pose as an escape
      {"\\u001b", "\\\\u001b"},
      {"bad\xff", "bad\\xff"},                                         // not UTF-8
      {"\xc3", "\\xc3"},                                               // truncated sequence
      {"\xe0\x80\x80", "\\xe0\\x80\\x80"},                             // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                             // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(excerpt(c.text), c.expected) << c.text;
}

TEST(Excerpt, BoundsTheLengthInCharacters) {
  const std::string at_limit(kExcerptChars, 'a');
  EXPECT_EQ(excerpt(at_limit), at_limit);
  EXPECT_EQ(excerpt(at_limit + "b"), at_limit + "\xe2\x80\xa6");
  EXPECT_EQ(excerpt(std::string(1 << 20, 'x')), std::string(kExcerptChars, 'x') + "\xe2\x80\xa6");
  // Characters, not bytes: 64 three-byte characters are shown whole.
  std::string wide;
  for (size_t i = 0; i < kExcerptChars; ++i) wide += "\xe6\xbc\xa2";
  EXPECT_EQ(excerpt(wide), wide);
  EXPECT_EQ(excerpt(wide + "\xe6\xbc\xa2"), wide + "\xe2\x80\xa6");
  // An escape counts as the one character it stands for.
  EXPECT_EQ(excerpt(std::string(100, '\n'), 3), "\\u000a\\u000a\\u000a\xe2\x80\xa6");
  EXPECT_EQ(excerpt("abc", 0), "\xe2\x80\xa6");
  EXPECT_EQ(excerpt(""), "");
}

TEST(Quote, ShowsWhereTheValueStartsAndEnds) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"alice", "\"alice\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},     // a quote inside cannot end the value early
      {"a\" or \"b", "\"a\\\" or \\\"b\""},
      {"\x1b[31mred", "\"\\u001b[31mred\""},      // escaped as everywhere else
      {"a\nb\tc\r\b\f", "\"a\\nb\\tc\\r\\b\\f\""},  // as JSON writes them
      {"rtl\xe2\x80\xaex", "\"rtl\\u202ex\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"bad\xff", "\"bad\\xff\""},
      {std::string(kQuotedChars, 'q'), "\"" + std::string(kQuotedChars, 'q') + "\""},
      {std::string(kQuotedChars + 1, 'q'), "\"" + std::string(kQuotedChars, 'q') + "\xe2\x80\xa6\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.text), c.expected) << c.text;
  // Outside quotes a double quote needs no escape.
  EXPECT_EQ(excerpt("say \"hi\""), "say \"hi\"");
}

TEST(PathExcerpt, KeepsBothEndsOfALongPath) {
  const std::string short_path = "src/a\nb/c";
  EXPECT_EQ(path_excerpt(short_path), "src/a\\u000ab/c");
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "d" + std::to_string(i % 10) + "/";
  deep += "file.txt";
  const std::string shown = path_excerpt(deep);
  EXPECT_TRUE(shown.starts_with(deep.substr(0, kPathExcerptChars / 2) + "\xe2\x80\xa6")) << shown;
  EXPECT_TRUE(shown.ends_with(deep.substr(deep.size() - kPathExcerptChars / 2))) << shown;
  EXPECT_EQ(shown.size(), kPathExcerptChars + 3);
  const std::string at_limit(kPathExcerptChars, 'p');
  EXPECT_EQ(path_excerpt(at_limit), at_limit);
}

}  // namespace
}  // namespace quillmar

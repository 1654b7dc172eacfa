#include "core/base/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

TEST(TrimWhitespace, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  abc\t\n", "abc"},
      {"\v\f\rabc\r\n", "abc"},
      {"a b", "a b"},                              // inside stays
      {"\u00a0abc\u3000", "abc"},                  // no-break and ideographic spaces
      {"\u2009abc\u202f\u205f", "abc"},            // thin spaces
      {"\u0085abc\u2028\u2029", "abc"},            // next line, line and paragraph separators
      {"\u200babc\u200b", "\u200babc\u200b"},      // zero width space is not White_Space
      {"\xc2" "abc\xc2", "\xc2" "abc\xc2"},        // a broken sequence is never trimmed
      {"abc\xa0", "abc\xa0"},                      // nor a lone continuation byte
      {" \u00e9 ", "\u00e9"},                      // a two-byte letter at the end is kept
      {"   ", ""},
      {"\u3000", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_whitespace(in), out) << in;
}

}  // namespace
}  // namespace quillmar

#include "core/json/plain_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::json {
namespace {

// The form read_plain_bytes takes, checked character by character the obvious way: the elements
// when `text` (from its "[" to the end) opens with such an array, none otherwise. Whitespace may
// stand between any two tokens, as JSON allows.
std::optional<std::vector<uint8_t>> reference(const std::string& text) {
  std::vector<uint8_t> out;
  auto skip_space = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  size_t i = skip_space(1);
  if (i < text.size() && text[i] == ']') return out;
  while (true) {
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    const size_t digits = j - i;
    if (digits == 0 || digits > 3 || (digits > 1 && text[i] == '0')) return std::nullopt;
    const int value = std::stoi(text.substr(i, digits));
    if (value > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
    j = skip_space(j);
    if (j >= text.size()) return std::nullopt;
    if (text[j] == ']') return out;
    if (text[j] != ',') return std::nullopt;
    i = skip_space(j + 1);
  }
}

struct Outcome {
  bool read = false;
  size_t close = 0;
  std::vector<uint8_t> bytes;
  bool spaced = false;
  bool operator==(const Outcome&) const = default;
};

// Reads `text` followed by `padding` (what lies beyond the text's end) with either reader.
template <class Reader>
Outcome run(Reader reader, const std::string& text, char padding) {
  std::string buffer = text + std::string(kPlainBytesReadAhead, padding);
  std::vector<uint8_t> out;
  const PlainBytes r = reader(buffer.data(), buffer.data() + text.size(), out);
  if (r.close == nullptr) return {};
  out.resize(r.count);
  return {true, static_cast<size_t>(r.close - buffer.data()), out, r.spaced};
}

void expect_agreement(const std::string& text) {
  const std::optional<std::vector<uint8_t>> expected = reference(text);
  // Padding that would extend an array cut short at the text's end, and padding that would not.
  for (char padding : {']', '5', ',', '\0'}) {
    const Outcome vector_form = run(read_plain_bytes, text, padding);
    const Outcome portable = run(read_plain_bytes_portable, text, padding);
    EXPECT_EQ(vector_form, portable) << text;
    ASSERT_EQ(vector_form.read, expected.has_value()) << text << " padded with '" << padding << "'";
    if (expected) {
      EXPECT_EQ(vector_form.bytes, *expected) << text;
      EXPECT_EQ(text[vector_form.close], ']') << text;
      // Spaced exactly when whitespace stands anywhere from the "[" to the "]".
      EXPECT_EQ(vector_form.spaced, text.substr(0, vector_form.close).find_first_of(" \t\n\r") != std::string::npos)
          << text;
    }
  }
}

TEST(PlainBytes, TakesTheCanonicalFormAndDeclinesTheRest) {
  const std::string cases[] = {
      // read
      "[]", "[0]", "[255]", "[7,80,199]", "[0,0,0]", "[100,10,1]", "[255,0,255]",
      "[1,2]]", "[1]x",  // only the array itself is looked at
      // declined: every way the form can be left
      "[", "[1", "[1,", "[256]", "[300]", "[999]", "[1000]", "[01]", "[00]", "[007]", "[-0]", "[-1]", "[1.0]",
      "[1e2]", "[1,,2]", "[,1]", "[1,]", "[,]", "[\"1\"]", "[[1]]", "[null]", "[1,x]",
      // whitespace between tokens, as Python and pretty-printers write arrays: read
      "[ 1]", "[1 ]", "[1, 2]", "[ ]", "[\n]", "[1 , 2]", "[\t7,\r\n80 ,\n 199\n]", "[0, 0, 255]",
      // whitespace where it ends a number early or leaves a separator alone: declined
      "[1 2]", "[12 3]", "[1, ,2]", "[1 ,]", "[1, ]", "[ ,1]", "[, 1]", "[ , ]", "[0 1]", "[1,\f2]", "[1,\v2]",
      "[1\u00a02]", "[25 6]"};
  for (const std::string& c : cases) expect_agreement(c);
  EXPECT_TRUE(run(read_plain_bytes, "[7,80,199]", '\0').read);
}

// Arrays long enough to cross several 64-byte blocks, with each kind of fault placed at every
// position: across a block's edge a run of digits, a comma or a bracket must be judged the same.
TEST(PlainBytes, BlockEdgesAtEveryPosition) {
  uint64_t state = 99;
  auto next = [&] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int round = 0; round < 400; ++round) {
    std::string text = "[";
    const int n = 1 + static_cast<int>(next() % 90);
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(next() % 256);
    text += "]";
    expect_agreement(text);
    // One fault at a random place.
    const size_t at = 1 + next() % (text.size() - 1);
    const std::string faults[] = {"0", "9", ",", " ", "-", "]", "1000", "256", ".5", ", ", " ,", "\n", "  \t "};
    std::string broken = text;
    broken.insert(at, faults[next() % std::size(faults)]);
    expect_agreement(broken);
    expect_agreement(text.substr(0, at));  // cut short at the text's end
  }
}

// Python's separators (", "), and runs of whitespace long enough to cross a block's edge, at every
// position: a run of whitespace that carries a separator into the next block, or a number that
// ends at a block's last byte, must be judged as the reference judges it.
TEST(PlainBytes, WhitespaceAcrossBlockEdges) {
  uint64_t state = 7;
  auto next = [&] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  const std::string gaps[] = {"", " ", "\n", "  ", "\r\n  ", std::string(63, ' '), std::string(64, ' '),
                              std::string(65, '\t'), std::string(130, ' ')};
  for (int round = 0; round < 600; ++round) {
    std::string text = "[" + gaps[next() % std::size(gaps)];
    const int n = static_cast<int>(next() % 40);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += gaps[next() % std::size(gaps)] + "," + gaps[next() % std::size(gaps)];
      text += std::to_string(next() % 256);
    }
    text += gaps[next() % std::size(gaps)] + "]";
    expect_agreement(text);
    const size_t at = 1 + next() % (text.size() - 1);
    const std::string faults[] = {" ", ",", "7", " 7", ", ", " ,", "1 2"};
    std::string broken = text;
    broken.insert(at, faults[next() % std::size(faults)]);
    expect_agreement(broken);
    expect_agreement(text.substr(0, at));
  }
}

TEST(PlainBytes, LargeArrayGrowsItsBuffer) {
  std::string text = "[";
  std::vector<uint8_t> expected;
  for (int i = 0; i < 100000; ++i) {
    text += (i ? "," : "") + std::to_string(i * 7 % 256);
    expected.push_back(static_cast<uint8_t>(i * 7 % 256));
  }
  text += "]";
  const Outcome o = run(read_plain_bytes, text, '\0');
  ASSERT_TRUE(o.read);
  EXPECT_EQ(o.bytes, expected);
  EXPECT_EQ(o.close, text.size() - 1);
}

}  // namespace
}  // namespace quillmar::json

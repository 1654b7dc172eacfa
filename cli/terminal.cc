/*
 * Helps the CLI write to a terminal. It finds whether stdout and stderr are terminals, picks a
 * line width (ioctl, then COLUMNS, then 80) and decides whether to colour (never when NO_COLOR is
 * non-empty). It measures UTF-8 text in display columns using a table of double-width ranges. A
 * ColouredLine collects text pieces with colours; render() joins them, adds ANSI SGR codes when
 * asked, and cuts at the width with kCutMark. Callers query output_width() and colour_wanted()
 * once and pass the results to each render().
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>
#include <cstdlib>

#include "core/base/excerpt.h"
#include "core/base/utf8.h"

namespace quillmar::cli {

// isatty returns 1 only for a terminal.
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Returns nullopt when stdout is not a terminal, so piped output is never cut. COLUMNS must be a
// whole positive decimal: "120" gives 120, while "120x" or "0" fall through to 80.
std::optional<size_t> output_width() {
  if (!stdout_is_terminal()) return std::nullopt;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    const std::string_view text(columns);
    size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n > 0) return n;
  }
  return 80;
}

// A NO_COLOR that is set but empty does not disable colour.
bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return false;
  return stdout_is_terminal();
}

namespace {

// East Asian Wide and Fullwidth characters (Unicode's EastAsianWidth W and F), which a terminal
// draws two columns wide: Hangul Jamo, the CJK blocks, Hangul syllables, compatibility ideographs,
// the fullwidth forms, the emoji blocks and the supplementary ideographic planes.
constexpr std::pair<int32_t, int32_t> kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// The kWide table must stay sorted by start and free of overlaps. upper_bound finds the first
// range starting after the code, and the one before it is the only candidate. For 0x2400 that
// candidate is {0x23F3, 0x23F3}, which ends below the code, so it counts 1. Every code not in a
// range counts one column.
size_t columns_of(int32_t code) {
  if (code < 0x1100) return 1;
  const auto* end = std::end(kWide);
  const auto* at = std::upper_bound(std::begin(kWide), end, code,
                                    [](int32_t c, const std::pair<int32_t, int32_t>& r) { return c < r.first; });
  return at != std::begin(kWide) && code <= (at - 1)->second ? 2 : 1;
}

}  // namespace

// Sums the columns of each decoded character, advancing by the decoded length.
size_t text_width(std::string_view text) {
  size_t columns = 0;
  for (size_t at = 0; at < text.size();) {
    const Utf8Char ch = decode_utf8(text, at);
    columns += columns_of(ch.code);
    at += ch.length;
  }
  return columns;
}

// The text is copied into the piece. Returning *this lets calls chain.
ColouredLine& ColouredLine::add(std::string_view text, Colour colour) {
  pieces_.emplace_back(std::string(text), colour);
  return *this;
}

namespace {

// None maps to an empty sequence. render() never paints None pieces anyway.
std::string_view sgr(Colour c) {
  switch (c) {
    case Colour::None: return {};
    case Colour::Bold: return "\x1b[1m";
    case Colour::Dim: return "\x1b[2m";
    case Colour::Red: return "\x1b[31m";
    case Colour::Green: return "\x1b[32m";
    case Colour::Yellow: return "\x1b[33m";
  }
  return {};
}

// The longest start of `text` that fits in `columns` columns, in bytes: a wide character that
// would take one column more is left out.
size_t prefix_bytes(std::string_view text, size_t columns) {
  // Stops at the first character wider than the columns left. With 3 columns and "a" plus two wide
  // characters, "a" and the first wide one fit, and the second needs 2 with 0 left.
  size_t at = 0;
  while (at < text.size()) {
    const Utf8Char ch = decode_utf8(text, at);
    const size_t w = columns_of(ch.code);
    if (w > columns) break;
    columns -= w;
    at += ch.length;
  }
  return at;
}

}  // namespace

// Each piece is either shown whole or cut. A cut piece keeps room-1 columns to leave a column for
// kCutMark, and nothing after it is shown. With width 10 and pieces "hello " and "worldwide", the
// second piece has 4 columns left, so "wor" is shown plus the mark. A piece that exactly fills the
// room ends the line without a mark.
std::string ColouredLine::render(std::optional<size_t> width, bool colour) const {
  std::string out;
  size_t room = width.value_or(SIZE_MAX);
  for (const auto& [text, c] : pieces_) {
    if (room == 0) break;
    const size_t w = text_width(text);
    const bool cut = w > room;
    const std::string_view shown = cut ? std::string_view(text).substr(0, prefix_bytes(text, room - 1)) : std::string_view(text);
    const bool paint = colour && c != Colour::None;
    // A painted piece is wrapped in its SGR code and a reset. A cut mark inside a painted piece
    // takes the piece's colour.
    if (paint) out += sgr(c);
    out += shown;
    if (cut) out += kCutMark;
    if (paint) out += "\x1b[0m";
    if (cut) break;
    room -= w;
  }
  // A line cut inside its padding would end in spaces: they say nothing.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace quillmar::cli

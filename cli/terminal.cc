#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "core/base/excerpt.h"
#include "core/base/utf8.h"

namespace quillmar::cli {

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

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

bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return false;
  return stdout_is_terminal();
}

size_t text_width(std::string_view text) {
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) ++chars;
  return chars;
}

ColouredLine& ColouredLine::add(std::string_view text, Colour colour) {
  pieces_.emplace_back(std::string(text), colour);
  return *this;
}

namespace {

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

// The first `chars` characters of `text`, in bytes.
size_t prefix_bytes(std::string_view text, size_t chars) {
  size_t at = 0;
  for (; at < text.size() && chars > 0; --chars) at += decode_utf8(text, at).length;
  return at;
}

}  // namespace

std::string ColouredLine::render(std::optional<size_t> width, bool colour) const {
  std::string out;
  size_t room = width.value_or(SIZE_MAX);
  for (const auto& [text, c] : pieces_) {
    if (room == 0) break;
    const size_t w = text_width(text);
    const bool cut = w > room;
    const std::string_view shown = cut ? std::string_view(text).substr(0, prefix_bytes(text, room - 1)) : std::string_view(text);
    const bool paint = colour && c != Colour::None;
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

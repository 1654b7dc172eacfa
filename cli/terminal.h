// What the tool knows of the terminal it writes to: whether a stream is one, how wide it is, and
// whether colour is wanted. Output into pipes and files stays plain and whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

bool stdout_is_terminal();
bool stderr_is_terminal();

// The width lines are cut to when standard output is a terminal: its width (or $COLUMNS, or 80,
// when it tells none). Nothing, no cut, for a pipe or a file: those get whole lines.
std::optional<size_t> output_width();

// Colour on standard output: only on a terminal, and never when NO_COLOR is set to anything.
bool colour_wanted();

// The SGR colours the tool uses.
enum class Colour { None, Bold, Dim, Red, Green, Yellow };

// A line built of pieces, each in its own colour, cut to a width in columns (the last piece that
// does not fit ends with "…") and written with colour codes only when asked for. The pieces must
// hold no control characters: they are what the reader sees.
class ColouredLine {
 public:
  ColouredLine& add(std::string_view text, Colour colour = Colour::None);
  // The line without a trailing newline.
  std::string render(std::optional<size_t> width, bool colour) const;

 private:
  std::vector<std::pair<std::string, Colour>> pieces_;
};

// Columns, not bytes: what a terminal lines up. A wide (East Asian Wide or Fullwidth) character
// takes two, any other one.
size_t text_width(std::string_view text);

}  // namespace quillmar::cli

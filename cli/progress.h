// Progress of long work, for a person watching a terminal: one line on standard error, redrawn in
// place a few times a second and cleared when the work is done. Drawn only when standard error is a
// terminal: pipes, files and CI logs get nothing of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::cli {

class Progress {
 public:
  // `task` starts every line: "manifest", "validate".
  explicit Progress(std::string_view task);
  // Clears the line, if one was drawn.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const { return on_; }
  // True when a redraw is due: at the first call and then every kInterval. Lets a caller build the
  // text only when it will be drawn.
  bool due();
  // Draws "task: text" now (the caller checked `due`, or the step is worth a line of its own).
  // `text` is shown as it is: what it repeats of the input must be escaped already.
  void draw(std::string_view text);
  // Erases the line (before other output goes to the terminal); the next `due` is true at once.
  void clear();

  static constexpr std::chrono::milliseconds kInterval{100};
  // A line longer than the terminal would wrap and leave its start behind: cut to what any holds.
  static constexpr size_t kWidth = 79;

 private:
  std::string task_;
  bool on_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point next_{};
};

// "1.5 MiB": a byte count for people.
std::string byte_count(uint64_t bytes);

}  // namespace quillmar::cli

#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/terminal.h"

namespace quillmar::cli {

Progress::Progress(std::string_view task) : task_(task), on_(stderr_is_terminal()) {}

Progress::~Progress() { clear(); }

bool Progress::due() {
  if (!on_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  next_ = now + kInterval;
  return true;
}

void Progress::draw(std::string_view text) {
  if (!on_) return;
  // Carriage return, the text, then erase what an earlier, longer line left. A line longer than the
  // terminal would wrap and leave its start behind: kept to a width any terminal holds.
  std::string line(1, '\r');
  line.append(ColouredLine().add(task_).add(": ").add(text).render(kWidth, false)).append("\x1b[K");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::clear() {
  next_ = {};  // what is drawn next is drawn at once
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

std::string byte_count(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace quillmar::cli

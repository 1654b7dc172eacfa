// Clause details list what they found joined by a separator, in the order of the collection.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::profiles {

std::string join(const auto& items, std::string_view separator = ", ") {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(separator);
    first = false;
    out.append(item);
  }
  return out;
}

}  // namespace quillmar::profiles

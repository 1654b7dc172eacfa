/*
 * Finds where a failed JSON text goes wrong by scanning the text itself, and turns a byte offset
 * into a line and column for a message. The string scans follow each string from quote to quote
 * and step over the character after every backslash. find_imbalance keeps a stack of open brackets
 * until the first top-level value closes. add_location ties these together: for the two unbalanced
 * reports it runs find_imbalance to reword the message and move the offset, then appends the
 * place. The functions share no state.
 */
#include "core/json/error_location.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillmar::json {
namespace {

// The scan behind the two string faults: strings are followed from quote to quote, escapes
// stepped over. With `controls`, the first control character inside a string is the fault.
size_t first_string_fault(std::string_view text, bool controls) {
  bool in_string = false;
  size_t opened = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        opened = i;
      }
    } else if (c == '\\') {
      // Steps over the escaped character, so an escaped quote does not close the string.
      ++i;
    } else if (c == '"') {
      in_string = false;
    } else if (c < 0x20 && controls) {
      return i;
    }
  }
  // A string still open at the end is the fault at its opening quote; with `controls`, a control
  // character inside it has already returned first.
  return in_string ? opened : text.size();
}

// " at line L, column C (byte B)": lines and columns count from 1, columns in characters.
std::string location_text(std::string_view text, size_t offset) {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
  // such as "é" adds one column.
  for (size_t i = line_start; i < offset; ++i) column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  if (offset == text.size()) {
    return " at the end of the text, line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
           std::to_string(offset) + ")";
  }
  return " at line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " + std::to_string(offset) +
         ")";
}

}  // namespace

size_t first_control_in_string(std::string_view text) { return first_string_fault(text, true); }

size_t first_unclosed_string(std::string_view text) { return first_string_fault(text, false); }

size_t first_bad_escape(std::string_view text) {
  auto hex4 = [&](size_t at) -> int32_t {
    // Fewer than four characters left, or any non-hex digit, reads as -1, a bad escape.
    if (at + 4 > text.size()) return -1;
    int32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[at + k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!in_string) {
      in_string = text[i] == '"';
      continue;
    }
    if (text[i] == '"') {
      in_string = false;
      continue;
    }
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size()) return i;
    const char e = text[i + 1];
    if (e != 'u') {
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return i;
      ++i;
      continue;
    }
    const int32_t unit = hex4(i + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return i;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' ? hex4(i + 8) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return i;
      i += 6;
    }
    i += 5;
  }
  return text.size();
}

size_t after_scalar(std::string_view text, size_t start) {
  size_t i = start;
  if (i < text.size() && text[i] == '"') {
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
    }
    ++i;
  } else {
    while (i < text.size() && std::string_view(" \t\n\r,:[]{}\"").find(text[i]) == std::string_view::npos) ++i;
  }
  while (i < text.size() && std::string_view(" \t\n\r").find(text[i]) != std::string_view::npos) ++i;
  // An unclosed string, or a backslash as its last byte, can push `i` past the end; it is clamped.
  return std::min(i, text.size());
}

Imbalance find_imbalance(std::string_view text) {
  std::vector<size_t> open;
  bool in_string = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        // A top-level string is a complete value, so the scan for what follows starts after its
        // closing quote.
        if (open.empty()) break;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      open.push_back(i);
    } else if (c == ']' || c == '}') {
      // A closing bracket with nothing open counts as trailing at that bracket.
      if (open.empty()) return {true, i};
      open.pop_back();
      if (open.empty()) break;
    }
  }
  if (!open.empty()) return {false, open.back()};
  // Example: in "[1] x" the loop stops at ']' (byte 2), and 'x' at byte 4 is reported as trailing.
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return {true, i};
  }
  return {true, text.size()};
}

void add_location(std::string& message, std::string_view text, size_t fault, BalanceReport report) {
  // A misplaced bracket is reworded only when it was reported at or past the end, and then only
  // when the text is really unclosed.
  const bool unbalanced_at_end = report == BalanceReport::MisplacedBracket && fault >= text.size();
  if (report == BalanceReport::UnclosedOrTrailing || unbalanced_at_end) {
    const Imbalance imbalance = find_imbalance(text);
    if (!imbalance.trailing || report == BalanceReport::UnclosedOrTrailing) {
      message = imbalance.trailing ? "trailing characters" : "unclosed array or object";
      fault = imbalance.at;
    }
  }
  message += location_text(text, std::min(fault, text.size()));
}

}  // namespace quillmar::json

// Where a fault of a JSON text lies, and how that place is told in a message. The parser reports
// some faults without a position, or at a position that says less than the text can (its end, for
// an unbalanced text); these scan the text itself, and run only once a read has failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::json {

// The first control character inside a string, or else the opening quote of a string never
// closed; the end of the text when there is neither.
size_t first_control_in_string(std::string_view text);

// The opening quote of a string never closed; the end of the text when every string closes.
size_t first_unclosed_string(std::string_view text);

// The first escape of the text's strings that does not read: an unknown escape character, a \u
// without four hex digits, a lone surrogate. The end of the text when there is none.
size_t first_bad_escape(std::string_view text);

// The first character that is neither whitespace nor part of the scalar token at `start`.
size_t after_scalar(std::string_view text, size_t start);

// The parser reports an unbalanced text and content after a complete value alike. Tells the two
// apart: the position of the first character after the first complete value, or of the opening
// bracket left unclosed.
struct Imbalance {
  bool trailing;
  size_t at;
};
Imbalance find_imbalance(std::string_view text);

// What the parser said of a text it found unbalanced or not, where that decides the wording.
enum class BalanceReport {
  None,                // neither of the two below
  MisplacedBracket,    // a misplaced or missing bracket
  UnclosedOrTrailing,  // an unclosed array or object, or content after the value
};

// Appends to a message about a fault of the text where the fault is: " at line L, column C (byte
// B)", or " at the end of the text, ...". An offset past the end is the end. The parser words an
// unbalanced text as a misplaced bracket at its end, or as "unclosed or trailing": for those the
// message is replaced by which of the two it is, placed where the text says.
void add_location(std::string& message, std::string_view text, size_t fault, BalanceReport report);

}  // namespace quillmar::json

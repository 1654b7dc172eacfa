// Text taken from the input as it may appear inside a message. Input reaches people through
// messages on terminals and in logs: a key holding ESC sequences could clear a screen, a newline
// could forge a second line of output, and a gigabyte string would make a gigabyte message. So
// every value from the input that a message repeats goes through one of these first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

// How many characters of a value a message shows.
inline constexpr size_t kExcerptChars = 64;
// How many characters of a path a message shows: paths are longer and both ends matter.
inline constexpr size_t kPathExcerptChars = 160;
// Ends a value that was cut.
inline constexpr std::string_view kCutMark = "\u2026";

// `text` escaped and bounded: a backslash is doubled; control characters (U+0000 to U+001F, U+007F
// to U+009F) and the characters that reorder or hide text (U+061C, U+200B to U+200F, U+2028 to
// U+202E, U+2060 to U+2069, U+FEFF) are written as \uXXXX; a byte that is not part of valid UTF-8
// as \xNN. At most `max_chars` characters of the text are shown, then the cut mark.
std::string excerpt(std::string_view text, size_t max_chars = kExcerptChars);
// Whether `excerpt` writes the character `code` as \uXXXX: a control character, or one that
// reorders or hides text.
bool must_escape(int32_t code);

// How many characters of a quoted value a message shows: every id, name and hash a person passes
// fits whole; a hostile megabyte does not become a megabyte message.
inline constexpr size_t kQuotedChars = 256;

// How a message names a value it repeats (an author, a signer, a record id, a key): escaped as
// `excerpt` escapes, between double quotes, with a double quote written \" and the controls that
// JSON writes short written so (\b \t \n \f \r). A value of valid UTF-8 without the characters
// `excerpt` hides therefore appears exactly as a JSON string literal. At most `max_chars` characters
// are shown, then the cut mark.
std::string quote(std::string_view text, size_t max_chars = kQuotedChars);

// A path escaped as `excerpt` does; a long one is cut in the middle, keeping its first and last
// characters, so that both where it starts and which entry it names stay visible.
std::string path_excerpt(std::string_view path);

}  // namespace quillmar

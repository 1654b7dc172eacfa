#include "core/base/excerpt.h"

#include "core/base/utf8.h"

#include <vector>

namespace quillmar {
namespace {

// One character of the text: where it starts, how many bytes it takes, and its code point (-1 for
// a byte that does not begin valid UTF-8).
struct Char {
  size_t at;
  size_t length;
  int32_t code;
};

Char char_at(std::string_view s, size_t i) {
  const Utf8Char ch = decode_utf8(s, i);
  return {i, ch.length, ch.code};
}

}  // namespace

bool must_escape(int32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

namespace {

// The short escapes JSON has for five control characters, which a quoted value uses so that it
// reads as a JSON string literal whenever its text is valid, unremarkable UTF-8.
char short_escape(int32_t code) {
  switch (code) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

// `quoting` also escapes the double quote, for text shown between double quotes.
void append_char(std::string& out, std::string_view s, const Char& ch, bool quoting = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (ch.code < 0) {
    const auto b = static_cast<unsigned char>(s[ch.at]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  } else if (ch.code == '\\') {
    out += "\\\\";
  } else if (quoting && ch.code == '"') {
    out += "\\\"";
  } else if (quoting && short_escape(ch.code) != 0) {
    out += '\\';
    out += short_escape(ch.code);
  } else if (must_escape(ch.code)) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch.code >> shift) & 15];
  } else {
    out.append(s.substr(ch.at, ch.length));
  }
}

void append_excerpt(std::string& out, std::string_view text, size_t max_chars, bool quoting) {
  size_t shown = 0;
  for (size_t i = 0; i < text.size();) {
    if (shown == max_chars) {
      out.append(kCutMark);
      break;
    }
    const Char ch = char_at(text, i);
    append_char(out, text, ch, quoting);
    i += ch.length;
    ++shown;
  }
}

}  // namespace

std::string excerpt(std::string_view text, size_t max_chars) {
  std::string out;
  out.reserve(text.size() < max_chars ? text.size() + 2 : max_chars + 8);
  append_excerpt(out, text, max_chars, false);
  return out;
}

std::string quote(std::string_view text, size_t max_chars) {
  std::string out;
  out.reserve(text.size() < max_chars ? text.size() + 4 : max_chars + 10);
  out += '"';
  append_excerpt(out, text, max_chars, true);
  out += '"';
  return out;
}

std::string path_excerpt(std::string_view path) {
  std::vector<Char> chars;
  for (size_t i = 0; i < path.size();) {
    chars.push_back(char_at(path, i));
    i += chars.back().length;
  }
  std::string out;
  if (chars.size() <= kPathExcerptChars) {
    for (const Char& ch : chars) append_char(out, path, ch);
    return out;
  }
  const size_t head = kPathExcerptChars / 2;
  const size_t tail = kPathExcerptChars - head;
  for (size_t k = 0; k < head; ++k) append_char(out, path, chars[k]);
  out.append(kCutMark);
  for (size_t k = chars.size() - tail; k < chars.size(); ++k) append_char(out, path, chars[k]);
  return out;
}

}  // namespace quillmar

/*
 * Writes and reads the text form of an offline inclusion proof. tlog_proof_text emits the header,
 * the optional extra line, the index, one base64 hash per line, an empty line, and then the
 * checkpoint note verbatim. parse_tlog_proof consumes the same lines in the same order, taking one
 * line at a time off the front of the text. It keeps everything after the empty line as the note,
 * without looking into it.
 */
#include "core/anchor/tlog_proof.h"

#include <algorithm>
#include <charconv>

#include "core/anchor/note.h"
#include "core/anchor/proof.h"
#include "core/base/excerpt.h"

namespace quillmar::anchor {
namespace {

std::unexpected<Error> malformed(const std::string& what) {
  return fail(ErrorCode::Malformed, "not a tlog proof: " + what);
}

std::optional<uint64_t> plain_decimal(std::string_view text) {
  // Refuses empty text and leading zeros such as "07" but accepts "0", so each index has exactly
  // one spelling.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // from_chars fails on a value above 2^64-1 and stops at the first non-digit, so "12a" leaves
  // `end` short and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string tlog_proof_text(const TlogProof& p) {
  std::string out = std::string(kTlogProofHeader) + "\n";
  if (p.extra) out += "extra " + base64_encode(*p.extra) + "\n";
  out += "index " + std::to_string(p.index) + "\n";
  for (const Digest32& h : p.hashes) out += base64_encode(h) + "\n";
  out += "\n";
  out += p.checkpoint;
  return out;
}

Result<TlogProof> parse_tlog_proof(std::string_view text) {
  TlogProof p;
  // Yields the text before the next newline and drops it together with the newline. Text with no
  // newline left is not yielded, so it stays behind as the note.
  auto next_line = [&]() -> std::optional<std::string_view> {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    return line;
  };
  auto line = next_line();
  if (!line || *line != kTlogProofHeader) return malformed("the first line is not " + std::string(kTlogProofHeader));
  line = next_line();
  // When there is no extra line, the line just read is kept and checked as the index line.
  if (line && line->starts_with("extra ")) {
    auto extra = base64_decode(line->substr(6));
    if (!extra) return malformed("the extra data is not base64");
    p.extra = std::move(*extra);
    line = next_line();
  }
  if (!line || !line->starts_with("index ")) return malformed("no index line");
  const auto index = plain_decimal(line->substr(6));
  if (!index) return malformed("the index " + excerpt(line->substr(6)) + " is not a decimal number without leading zeros");
  p.index = *index;
  for (;;) {
    line = next_line();
    if (!line) return malformed("no empty line before the checkpoint");
    if (line->empty()) break;
    // Counted before decoding, so at most kMaxProofHashes hashes are stored and one more non-empty
    // line is refused.
    if (p.hashes.size() == kMaxProofHashes) {
      return malformed("the proof has more than " + std::to_string(kMaxProofHashes) + " hashes");
    }
    auto hash = base64_decode(*line);
    if (!hash || hash->size() != 32) {
      return malformed("hash " + std::to_string(p.hashes.size()) + " is not 32 bytes in base64");
    }
    Digest32 d;
    std::copy(hash->begin(), hash->end(), d.begin());
    p.hashes.push_back(d);
  }
  // The empty line must be followed by a note; a proof ending right after it is refused.
  if (text.empty()) return malformed("no checkpoint after the empty line");
  p.checkpoint = std::string(text);
  return p;
}

}  // namespace quillmar::anchor

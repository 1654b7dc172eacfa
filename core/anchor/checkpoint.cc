/*
 * Reads, writes, signs and opens checkpoints, which are the origin, size and root lines of a
 * signed note. checkpoint_text and parse_checkpoint convert between a Checkpoint and its
 * newline-terminated text, and sign_checkpoint and open_checkpoint wrap that text in a signed
 * note. open_checkpoint has two modes, chosen by TrustedKeys. With a policy, it parses the
 * checkpoint first and then needs the log's signature and the policy's quorum. Otherwise it checks
 * the log key, needs the log's signature, then parses the text and checks the origin and a count
 * of distinct witness keys.
 */
#include "core/anchor/checkpoint.h"

#include <algorithm>
#include <charconv>

#include "core/base/excerpt.h"
#include "core/base/utf8.h"

namespace quillmar::anchor {
namespace {

// Accepts only plain decimal: "0" passes, "007" and "00" fail on the leading zero, and from_chars
// fails on a value above 2^64 - 1 or on text left unread, so "12x" gives nullopt.
std::optional<uint64_t> parse_size(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Status check_origin(std::string_view origin) {
  if (origin.empty()) return fail(ErrorCode::Malformed, "the origin is empty");
  // Steps by each decoded character's length. A code below 0x20, or 0x7F, is refused, which rules
  // out a newline that would split the checkpoint's first line.
  for (size_t i = 0; i < origin.size();) {
    const Utf8Char c = decode_utf8(origin, i);
    if (c.code < 0x20 || c.code == 0x7F) {
      return fail(ErrorCode::Malformed, "the origin " + excerpt(origin) + " is not one line of text");
    }
    i += c.length;
  }
  return {};
}

std::string checkpoint_text(const Checkpoint& c) {
  // parse_checkpoint reads this back only when each extension is non-empty and holds no newline,
  // and the origin passes check_origin.
  std::string out = c.origin + "\n" + std::to_string(c.size) + "\n" + base64_encode(c.root) + "\n";
  for (const std::string& line : c.extensions) out += line + "\n";
  return out;
}

Result<Checkpoint> parse_checkpoint(std::string_view text) {
  auto malformed = [](std::string what) { return fail(ErrorCode::Malformed, "not a checkpoint: " + what); };
  if (text.empty() || text.back() != '\n') return malformed("the text does not end with a newline");
  std::vector<std::string_view> lines;
  // The final newline is dropped first, so the split yields no trailing empty line: "o\n5\nR\n"
  // gives the three lines o, 5 and R, while "\n" gives one empty line and fails the count.
  for (std::string_view rest = text.substr(0, text.size() - 1);;) {
    const size_t at = rest.find('\n');
    lines.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest = rest.substr(at + 1);
  }
  if (lines.size() < 3) return malformed("it needs an origin, a size and a root, one a line");
  Checkpoint c;
  if (auto st = check_origin(lines[0]); !st) return malformed(st.error().message);
  c.origin = std::string(lines[0]);
  const auto size = parse_size(lines[1]);
  if (!size) return malformed("the size " + excerpt(lines[1]) + " is not a decimal number without leading zeros");
  c.size = *size;
  const auto root = base64_decode(lines[2]);
  // Strict: the one encoding of 32 bytes that every encoder writes (padded, no stray bits).
  if (!root || root->size() != 32) return malformed("the root is not 32 bytes in canonical base64");
  std::copy(root->begin(), root->end(), c.root.begin());
  for (size_t i = 3; i < lines.size(); ++i) {
    // An empty extension line is refused, so "o\n5\nR\n\n" fails here instead of parsing.
    if (lines[i].empty()) return malformed("it holds an empty line");
    c.extensions.emplace_back(lines[i]);
  }
  return c;
}

Result<std::string> sign_checkpoint(const Checkpoint& checkpoint, const NoteSigner& signer) {
  // A key of the cosignature type is refused before the origin is checked or anything is signed.
  if (signer.type() == KeyType::Cosignature) {
    return fail(ErrorCode::Refused, "the key " + excerpt(signer.name()) +
                                        " is a witness's cosignature key: it cosigns checkpoints, it signs none");
  }
  // The origin is checked here because checkpoint_text writes it without checking.
  if (auto st = check_origin(checkpoint.origin); !st) return std::unexpected(st.error());
  Note note;
  note.text = checkpoint_text(checkpoint);
  auto signed_note = add_signature(std::move(note), signer);
  if (!signed_note) return std::unexpected(signed_note.error());
  return serialize_note(*signed_note);
}

Status check_log_key(const NoteVerifier& log) {
  if (log.type() == KeyType::Cosignature) {
    return fail(ErrorCode::Refused, "the log key " + excerpt(log.name()) +
                                        " is a witness's cosignature key (type 0x04), not a log's key");
  }
  return {};
}

namespace {

std::unexpected<Error> other_origin(std::string_view origin, std::string_view expected) {
  return fail(ErrorCode::Refused, "the checkpoint is for origin " + excerpt(origin) + ", not " + excerpt(expected));
}

std::unexpected<Error> not_signed_by(const NoteVerifier& log) {
  return fail(ErrorCode::Refused, "the checkpoint is not signed by the log key " + excerpt(log.name()));
}

Result<Checkpoint> open_under_policy(const Note& note, const Policy& policy, const std::optional<std::string>& origin) {
  auto checkpoint = parse_checkpoint(note.text);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  // An expected origin, when one is given, must match exactly before the policy is searched.
  if (origin && checkpoint->origin != *origin) return other_origin(checkpoint->origin, *origin);
  const NoteVerifier* log = policy.log_for(checkpoint->origin);
  if (log == nullptr) {
    return fail(ErrorCode::Refused, "the policy names no log of origin " + excerpt(checkpoint->origin));
  }
  // The log goes first, so a verified index k > 0 names witness k - 1 of the policy.
  std::vector<const NoteVerifier*> known{log};
  for (const NoteVerifier& w : policy.witnesses()) known.push_back(&w);
  auto verified = verified_signers(note, known);
  if (!verified) return std::unexpected(verified.error());
  // If index 0 is not among the verified signers, the log has not signed, whatever the witnesses
  // did.
  if (std::find(verified->begin(), verified->end(), size_t{0}) == verified->end()) return not_signed_by(*log);
  std::vector<bool> cosigned(policy.witnesses().size(), false);
  for (size_t k : *verified) {
    // A witness key that is the log's own counts for nothing.
    if (k > 0 && known[k]->public_key() != log->public_key()) cosigned[k - 1] = true;
  }
  // cosigned[i] says whether policy witness i counts, and quorum_met decides from that vector
  // alone.
  if (!policy.quorum_met(cosigned)) {
    return fail(ErrorCode::Refused, "the checkpoint's cosignatures do not meet the policy's quorum " +
                                        excerpt(policy.quorum_name()));
  }
  return checkpoint;
}

}  // namespace

Result<Checkpoint> open_checkpoint(std::string_view text, const TrustedKeys& trusted) {
  if (trusted.policy != nullptr) {
    auto note = parse_note(text);
    if (!note) return fail(note.error().code, "the checkpoint note is malformed: " + note.error().message);
    return open_under_policy(*note, *trusted.policy, trusted.origin);
  }
  if (auto st = check_log_key(*trusted.log); !st) return std::unexpected(st.error());
  auto note = parse_note(text);
  if (!note) return fail(note.error().code, "the checkpoint note is malformed: " + note.error().message);
  std::vector<const NoteVerifier*> known;
  known.push_back(trusted.log);
  // Dropped witnesses never enter known, so indices past 0 are positions in this filtered list,
  // not in trusted.witnesses.
  for (const NoteVerifier* w : trusted.witnesses) {
    // A witness key that is the log's own counts for nothing.
    if (w->public_key() != trusted.log->public_key()) known.push_back(w);
  }
  auto verified = verified_signers(*note, known);
  if (!verified) return std::unexpected(verified.error());
  if (std::find(verified->begin(), verified->end(), size_t{0}) == verified->end()) return not_signed_by(*trusted.log);
  // The text is parsed only after the log's signature has been found.
  auto checkpoint = parse_checkpoint(note->text);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  // With no origin given, the first line must equal the log key's name.
  const std::string& expected = trusted.origin ? *trusted.origin : trusted.log->name();
  if (checkpoint->origin != expected) return other_origin(checkpoint->origin, expected);
  // Distinct witness keys: the same public key under two names counts once.
  std::vector<Digest32> witnessed;
  for (size_t k : *verified) {
    if (k == 0) continue;
    const Digest32& key = known[k]->public_key();
    if (std::find(witnessed.begin(), witnessed.end(), key) == witnessed.end()) witnessed.push_back(key);
  }
  // With min_witnesses 0 no cosignature is needed. With 2, two names sharing one key count as 1
  // and the checkpoint is refused.
  if (witnessed.size() < trusted.min_witnesses) {
    return fail(ErrorCode::Refused, "the checkpoint has " + std::to_string(witnessed.size()) +
                                        " of the " + std::to_string(trusted.min_witnesses) +
                                        " witness cosignatures required");
  }
  return checkpoint;
}

}  // namespace quillmar::anchor

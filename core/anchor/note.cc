/*
 * Reads, writes, signs and checks signed notes, and wraps key texts as verifier and signer
 * objects. add_signature signs the text with a NoteSigner and puts the signer's four-byte key hash
 * before the signature, then base64. parse_note splits that form back apart, and serialize_note
 * rebuilds it from the stored base64. verified_signers matches each signature to known verifiers
 * by name and hash and checks it over the text. generate_key draws a random seed and prints both
 * key texts from it.
 */
#include "core/anchor/note.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/anchor/cosignature.h"
#include "core/base/excerpt.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"

namespace quillmar::anchor {
namespace {

constexpr std::string_view kSignatureLead = "\u2014 ";  // an em dash and a space

// Initializes libsodium at most once per process: the function-local static is set on the first
// call, and later calls return the stored result, a failure included.
bool sodium_ready() {
  // sodium_init returns 1 when it has already run, which is not a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits at the first `sep`: what comes before it, and moves `rest` past it. No separator: all of
// `rest` and an empty rest.
std::string_view chop(std::string_view& rest, char sep) {
  const size_t at = rest.find(sep);
  const std::string_view before = rest.substr(0, at);
  // With rest "ab cd" and sep ' ', returns "ab" and leaves "cd"; with no separator, substr(0,
  // npos) returns all of rest and rest becomes empty, so a loop that calls chop until rest is
  // empty ends.
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return before;
}

Status malformed(std::string what) { return fail(ErrorCode::Malformed, std::move(what)); }

// The common checks of note texts and whole notes: UTF-8, and no control character but "\n".
Status check_characters(std::string_view s) {
  // Steps one decoded code point at a time, so a byte inside a multi-byte sequence is never taken
  // for a control character; tab and carriage return are below 0x20 and are refused.
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (c.code < 0) return malformed("the note is not valid UTF-8 (byte " + std::to_string(i) + ")");
    if (c.code < 0x20 && c.code != '\n') {
      return malformed("the note holds a control character (byte " + std::to_string(i) + ")");
    }
    i += c.length;
  }
  return {};
}

}  // namespace

// ---- keys --------------------------------------------------------------------------------------

Result<NoteVerifier> NoteVerifier::from_public_key(std::string_view name, const Digest32& public_key, KeyType type) {
  // The name is checked before the key is decoded, and the hash is computed here from name, key
  // and type, so the verifier's hash matches its own fields.
  if (const std::string problem = crypto::key_name_problem(name); !problem.empty()) {
    return fail(ErrorCode::Malformed, crypto::invalid_key_name_message(name, problem));
  }
  auto verifier = crypto::Ed25519Verifier::from_public_key(public_key);
  if (!verifier) return fail(ErrorCode::Malformed, "the verifier key is not a valid Ed25519 public key");
  return NoteVerifier(std::string(name), key_hash(name, public_key, type), type, std::move(*verifier));
}

Result<NoteVerifier> NoteVerifier::parse(std::string_view text) {
  auto key = crypto::parse_verifier_key_text(text);
  if (!key) return std::unexpected(key.error());
  return from_public_key(key->name, key->public_key, static_cast<KeyType>(key->type));
}

std::string NoteVerifier::text() const {
  return crypto::verifier_key_text(name_, public_key(), static_cast<uint8_t>(type_));
}

bool NoteVerifier::verify(std::string_view text, std::span<const uint8_t> signature) const {
  // A cosignature key checks through verify_cosignature; any other type checks an Ed25519
  // signature over the raw text bytes, and a failure is only false, with no reason.
  if (type_ == KeyType::Cosignature) return verify_cosignature(verifier_, text, signature);
  return verifier_
      .verify(signature, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
      .has_value();
}

Result<NoteSigner> NoteSigner::parse(std::string_view text) {
  auto key = crypto::parse_signer_key_text(text);
  if (!key) return std::unexpected(key.error());
  return NoteSigner(std::move(key->name), key->hash, static_cast<KeyType>(key->type), std::move(key->key));
}

std::string NoteSigner::verifier_text() const {
  return crypto::verifier_key_text(name_, public_key(), static_cast<uint8_t>(type_));
}

std::vector<uint8_t> NoteSigner::note_signature(std::string_view text, std::optional<uint64_t> timestamp) const {
  // value_or evaluates cosignature_now() even when a timestamp is given; the Ed25519 path ignores
  // timestamp.
  if (type_ == KeyType::Cosignature) return make_cosignature(key_, text, timestamp.value_or(cosignature_now()));
  const crypto::Ed25519Signature sig = sign(text);
  return std::vector<uint8_t>(sig.begin(), sig.end());
}

crypto::Ed25519Signature NoteSigner::sign(std::string_view text) const {
  return key_.sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<GeneratedKey> generate_key(std::string_view name, KeyType type) {
  if (const std::string problem = crypto::new_key_name_problem(name); !problem.empty()) {
    return fail(ErrorCode::Malformed, crypto::invalid_key_name_message(name, problem));
  }
  if (!sodium_ready()) return fail(ErrorCode::Io, "no random source: libsodium cannot start");
  uint8_t secret[1 + 32];
  secret[0] = static_cast<uint8_t>(type);
  randombytes_buf(secret + 1, 32);
  auto key = crypto::SigningKey::from_seed(std::span<const uint8_t>(secret + 1, 32));
  GeneratedKey out;
  if (key) {
    const auto t = static_cast<uint8_t>(type);
    out.signer = crypto::signer_key_text(name, key->public_key(), std::span<const uint8_t>(secret + 1, 32), t);
    out.verifier = crypto::verifier_key_text(name, key->public_key(), t);
  }
  // The seed is wiped before either return, so the failure return below also leaves no seed in the
  // buffer; out.signer still holds it in text form.
  sodium_memzero(secret, sizeof secret);
  if (!key) return fail(ErrorCode::Io, "the new key cannot be made");
  return out;
}

// ---- notes -------------------------------------------------------------------------------------

Status check_note_text(std::string_view text) {
  // An empty text fails here first, so text.front() below is only read on a non-empty text; a
  // leading newline or any "\n\n" means an empty line.
  if (text.empty() || !text.ends_with('\n')) return malformed("the note text does not end with a newline");
  if (text.find("\n\n") != std::string_view::npos || text.front() == '\n') {
    return malformed("the note text holds an empty line");
  }
  return check_characters(text);
}

Result<Note> parse_note(std::string_view message) {
  if (auto st = check_characters(message); !st) return std::unexpected(st.error());
  // The last blank line splits text from signatures, and the text keeps its final newline:
  // "a\nb\n\n" followed by the signature lines gives text "a\nb\n".
  const size_t split = message.rfind("\n\n");
  if (split == std::string_view::npos) return fail(ErrorCode::Malformed, "the note has no signature block");
  Note note;
  note.text = std::string(message.substr(0, split + 1));
  std::string_view sigs = message.substr(split + 2);
  // A message ending in the blank line has an empty block and is refused, so every parsed note
  // holds at least one signature.
  if (sigs.empty() || sigs.back() != '\n') {
    return fail(ErrorCode::Malformed, "the note's signature block does not end with a newline");
  }
  while (!sigs.empty()) {
    std::string_view line = chop(sigs, '\n');
    if (!line.starts_with(kSignatureLead)) return fail(ErrorCode::Malformed, "a signature line of the note is malformed");
    line.remove_prefix(kSignatureLead.size());
    const std::string_view name = chop(line, ' ');
    auto raw = base64_decode(line);
    // The name ends at the first space; the rest must decode to at least five bytes, the four-byte
    // hash and at least one signature byte.
    if (!valid_key_name(name) || line.empty() || !raw || raw->size() < 5) {
      return fail(ErrorCode::Malformed, "a signature line of the note is malformed");
    }
    // The limit is tested only after a line is well-formed, so a 101st valid line fails with the
    // count message.
    if (note.signatures.size() == kMaxNoteSignatures) {
      return fail(ErrorCode::Malformed, "the note has more than " + std::to_string(kMaxNoteSignatures) + " signatures");
    }
    NoteSignature s;
    s.name = std::string(name);
    // The first four bytes read big-endian: bytes 01 02 03 04 give hash 0x01020304.
    s.hash = uint32_t((*raw)[0]) << 24 | uint32_t((*raw)[1]) << 16 | uint32_t((*raw)[2]) << 8 | uint32_t((*raw)[3]);
    s.signature.assign(raw->begin() + 4, raw->end());
    s.encoded = std::string(line);
    note.signatures.push_back(std::move(s));
  }
  return note;
}

std::string serialize_note(const Note& note) {
  std::string out = note.text;
  // This newline follows the text's own final newline and forms the blank line parse_note splits
  // on.
  out.push_back('\n');
  for (const NoteSignature& s : note.signatures) {
    out += kSignatureLead;
    out += s.name;
    out.push_back(' ');
    out += s.encoded;
    out.push_back('\n');
  }
  return out;
}

Result<Note> add_signature(Note note, const NoteSigner& signer, std::optional<uint64_t> timestamp) {
  // Unlike parse_note, the full text rules apply here, so no signature is made over a text with an
  // empty line or without a final newline.
  if (auto st = check_note_text(note.text); !st) return std::unexpected(st.error());
  // Dropping an earlier signature by the same name and hash keeps one signature per key and puts
  // the new one last.
  std::erase_if(note.signatures,
                [&](const NoteSignature& s) { return s.name == signer.name() && s.hash == signer.hash(); });
  const std::vector<uint8_t> sig = signer.note_signature(note.text, timestamp);
  std::vector<uint8_t> raw(4 + sig.size());
  const uint32_t h = signer.hash();
  // The inverse of parse_note's decoding: hash 0xA1B2C3D4 becomes bytes A1 B2 C3 D4 ahead of the
  // signature.
  raw[0] = uint8_t(h >> 24);
  raw[1] = uint8_t(h >> 16);
  raw[2] = uint8_t(h >> 8);
  raw[3] = uint8_t(h);
  std::memcpy(raw.data() + 4, sig.data(), sig.size());
  NoteSignature s;
  s.name = signer.name();
  s.hash = h;
  s.signature.assign(sig.begin(), sig.end());
  s.encoded = base64_encode(raw);
  note.signatures.push_back(std::move(s));
  return note;
}

Result<std::vector<size_t>> verified_signers(const Note& note, std::span<const NoteVerifier* const> known) {
  std::vector<size_t> verified;
  // Each signature is checked against every known key with its name and hash, so one bad signature
  // by a known key refuses the whole note. A key matching several signatures is listed once, in
  // the order keys first verify; signatures by unknown keys are skipped, so an empty result is
  // still a success.
  for (const NoteSignature& s : note.signatures) {
    for (size_t k = 0; k < known.size(); ++k) {
      const NoteVerifier& v = *known[k];
      if (v.name() != s.name || v.hash() != s.hash) continue;
      if (!v.verify(note.text, s.signature)) {
        return fail(ErrorCode::Refused, "the signature of " + excerpt(s.name) + " does not verify");
      }
      if (std::find(verified.begin(), verified.end(), k) == verified.end()) verified.push_back(k);
    }
  }
  return verified;
}

}  // namespace quillmar::anchor

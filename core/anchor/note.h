// Signed notes: a text and the signatures of named keys over it, in the form transparency logs
// and their witnesses exchange (the Go checksum database's `note` package reads and writes it):
//
//   <text, one or more lines, each ending in "\n">
//   "\n"
//   "— " <key name> " " base64(<4-byte key hash, big-endian> <64-byte Ed25519 signature>) "\n"   (one a key)
//
// A key is named; its hash is the first four bytes, big-endian, of SHA-256(name "\n" 0x01 key).
// Keys are written as text:
//   verifier  <name>+<8 hex digits of the hash>+base64(0x01 <32-byte public key>)
//   signer    PRIVATE+KEY+<name>+<8 hex digits of the hash>+base64(0x01 <32-byte seed>)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/crypto/ed25519.h"
#include "core/crypto/key_text.h"

namespace quillmar::anchor {

// Base64, key names and key hashes are those of the key texts (core/crypto/key_text.h).
using crypto::base64_decode;
using crypto::base64_encode;
using crypto::key_hash;
using crypto::valid_key_name;

// A verifier key, parsed and its point decoded once.
class NoteVerifier {
 public:
  [[nodiscard]] static Result<NoteVerifier> parse(std::string_view text);
  [[nodiscard]] static Result<NoteVerifier> from_public_key(std::string_view name, const Digest32& public_key);

  const std::string& name() const { return name_; }
  uint32_t hash() const { return hash_; }
  const Digest32& public_key() const { return verifier_.public_key(); }
  // The key's text form.
  std::string text() const;
  bool verify(std::string_view text, std::span<const uint8_t> signature) const;

 private:
  NoteVerifier(std::string name, uint32_t hash, crypto::Ed25519Verifier verifier)
      : name_(std::move(name)), hash_(hash), verifier_(std::move(verifier)) {}
  std::string name_;
  uint32_t hash_ = 0;
  crypto::Ed25519Verifier verifier_;
};

// A signer key. Its secret is held as `crypto::SigningKey` holds it, wiped when released.
class NoteSigner {
 public:
  [[nodiscard]] static Result<NoteSigner> parse(std::string_view text);

  const std::string& name() const { return name_; }
  uint32_t hash() const { return hash_; }
  const Digest32& public_key() const { return key_.public_key(); }
  // The text of the verifier key that checks this signer's signatures.
  std::string verifier_text() const;
  crypto::Ed25519Signature sign(std::string_view text) const;

 private:
  NoteSigner(std::string name, uint32_t hash, crypto::SigningKey key)
      : name_(std::move(name)), hash_(hash), key_(std::move(key)) {}
  std::string name_;
  uint32_t hash_ = 0;
  crypto::SigningKey key_;
};

struct GeneratedKey {
  std::string signer;    // the signer key text: secret
  std::string verifier;  // the verifier key text
};
// A new key named `name`, from the operating system's random source.
[[nodiscard]] Result<GeneratedKey> generate_key(std::string_view name);

struct NoteSignature {
  std::string name;
  uint32_t hash = 0;
  std::vector<uint8_t> signature;  // without the key hash
  std::string encoded;             // the base64 as the line holds it
};

struct Note {
  std::string text;  // ends in "\n"
  std::vector<NoteSignature> signatures;  // in the order of their lines
};

// The note's form only; no signature is checked. Refused: invalid UTF-8, control characters other
// than "\n", no blank line before the signatures, no signature, a malformed signature line, more
// than `kMaxNoteSignatures` signatures.
inline constexpr size_t kMaxNoteSignatures = 100;
[[nodiscard]] Result<Note> parse_note(std::string_view message);
std::string serialize_note(const Note& note);

// Whether `text` may be signed: valid UTF-8, ends in "\n", no control character but "\n", and
// no blank line in it.
[[nodiscard]] Status check_note_text(std::string_view text);

// `note` with the signature of `signer` added last; an earlier signature by the same key (name and
// hash) is replaced.
[[nodiscard]] Result<Note> add_signature(Note note, const NoteSigner& signer);

// Checks `note` against the keys a verifier knows: the positions in `known` of the keys whose
// signatures verify. A signature by a known key (same name and hash) that does not verify refuses
// the note; signatures by unknown keys are passed over.
[[nodiscard]] Result<std::vector<size_t>> verified_signers(const Note& note, std::span<const NoteVerifier* const> known);

}  // namespace quillmar::anchor

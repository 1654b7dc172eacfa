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
// A witness key may instead be of type 0x04 (cosignature.h): the same forms with 0x04 in place of
// 0x01, in the hash and in the key bytes; it signs timestamped cosignatures, never plain notes.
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

// Base64 and key names are those of the key texts (core/crypto/key_text.h).
using crypto::base64_decode;
using crypto::base64_encode;
using crypto::valid_key_name;

// The signature types of keys: the byte that leads a key's encoding and enters its hash.
enum class KeyType : uint8_t {
  Ed25519 = crypto::kKeyTypeEd25519,          // signs the note text
  Cosignature = crypto::kKeyTypeCosignature,  // signs timestamped witness cosignatures (cosignature.h)
};
inline uint32_t key_hash(std::string_view name, const Digest32& public_key, KeyType type = KeyType::Ed25519) {
  return crypto::key_hash(name, public_key, static_cast<uint8_t>(type));
}

// A verifier key, parsed and its point decoded once.
class NoteVerifier {
 public:
  [[nodiscard]] static Result<NoteVerifier> parse(std::string_view text);
  [[nodiscard]] static Result<NoteVerifier> from_public_key(std::string_view name, const Digest32& public_key,
                                                            KeyType type = KeyType::Ed25519);

  const std::string& name() const { return name_; }
  uint32_t hash() const { return hash_; }
  KeyType type() const { return type_; }
  const Digest32& public_key() const { return verifier_.public_key(); }
  // The key's text form.
  std::string text() const;
  // Whether `signature` (the bytes after the key hash) is this key's over the note `text`: the
  // Ed25519 signature of the text, or for a cosignature key a cosignature of it.
  bool verify(std::string_view text, std::span<const uint8_t> signature) const;

 private:
  NoteVerifier(std::string name, uint32_t hash, KeyType type, crypto::Ed25519Verifier verifier)
      : name_(std::move(name)), hash_(hash), type_(type), verifier_(std::move(verifier)) {}
  std::string name_;
  uint32_t hash_ = 0;
  KeyType type_ = KeyType::Ed25519;
  crypto::Ed25519Verifier verifier_;
};

// A signer key. Its secret is held as `crypto::SigningKey` holds it, wiped when released.
class NoteSigner {
 public:
  [[nodiscard]] static Result<NoteSigner> parse(std::string_view text);

  const std::string& name() const { return name_; }
  uint32_t hash() const { return hash_; }
  KeyType type() const { return type_; }
  const Digest32& public_key() const { return key_.public_key(); }
  // The text of the verifier key that checks this signer's signatures.
  std::string verifier_text() const;
  crypto::Ed25519Signature sign(std::string_view text) const;
  // The bytes of this key's note signature over `text` (after the key hash): the Ed25519 signature,
  // or for a cosignature key the cosignature at `timestamp` (now when absent).
  std::vector<uint8_t> note_signature(std::string_view text, std::optional<uint64_t> timestamp = std::nullopt) const;

 private:
  NoteSigner(std::string name, uint32_t hash, KeyType type, crypto::SigningKey key)
      : name_(std::move(name)), hash_(hash), type_(type), key_(std::move(key)) {}
  std::string name_;
  uint32_t hash_ = 0;
  KeyType type_ = KeyType::Ed25519;
  crypto::SigningKey key_;
};

struct GeneratedKey {
  std::string signer;    // the signer key text: secret
  std::string verifier;  // the verifier key text
};
// A new key named `name` of `type`, from the operating system's random source.
[[nodiscard]] Result<GeneratedKey> generate_key(std::string_view name, KeyType type = KeyType::Ed25519);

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
// hash) is replaced. A cosignature key's signature carries `timestamp` (now when absent).
[[nodiscard]] Result<Note> add_signature(Note note, const NoteSigner& signer,
                                         std::optional<uint64_t> timestamp = std::nullopt);

// Checks `note` against the keys a verifier knows: the positions in `known` of the keys whose
// signatures verify. A signature by a known key (same name and hash) that does not verify refuses
// the note; signatures by unknown keys are passed over.
[[nodiscard]] Result<std::vector<size_t>> verified_signers(const Note& note, std::span<const NoteVerifier* const> known);

}  // namespace quillmar::anchor

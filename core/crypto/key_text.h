// Ed25519 keys as people hold them, and what a text given as a key turns out to be.
//
// The signed-note text forms (the Go checksum database's `note` package writes and reads them):
//   verifier  <name>+<8 hex digits of the key hash>+base64(0x01 <32-byte public key>)
//   signer    PRIVATE+KEY+<name>+<8 hex digits of the key hash>+base64(0x01 <32-byte seed>)
// where the key hash is the first four bytes, big-endian, of SHA-256(name "\n" 0x01 public key).
// Beside them, a key may be given as 64 lowercase hex digits: a seed where a signing key goes, a
// public key where a verifier goes.
//
// A text given as a key may be a secret given in the wrong place (the signer file where the
// verifier goes, a seed where a public key goes, a file of garbage that is half a key). So no
// message made here repeats any part of the text: a text that is not the key wanted is told by the
// kind of thing it looks like. White space around a key text (a file's final newline) is ignored.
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

namespace quillmar::crypto {

// Standard base64 with padding. Decoding is strict: it refuses whatever encoding would not have
// produced (missing padding, stray bits, whitespace).
std::string base64_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// ---- key names -----------------------------------------------------------------------------------

// Why `name` cannot name a key, or empty when it can. A name is not empty, is valid UTF-8 and holds
// no "+", no white space, no control character (U+0000 to U+001F, U+007F to U+009F) and no format
// character (Unicode's Cf: the bidirectional controls, zero-width characters, soft hyphen, tags):
// a key's name is shown on terminals and in notes, where such characters hide or reorder text.
std::string key_name_problem(std::string_view name);
inline bool valid_key_name(std::string_view name) { return key_name_problem(name).empty(); }
// Why a new key may not be named `name`: a name that cannot name a key, or one that looks like key
// material (a name is shown wherever its key is: a seed pasted as a name would be published).
std::string new_key_name_problem(std::string_view name);
// "the key name {} is not valid: {}" with the name quoted when it is short printable ASCII without
// 8 key characters in a row (else described: it may hold a key), and the problem.
std::string invalid_key_name_message(std::string_view name, std::string_view problem);

// The signature type bytes that lead a key's encoding and enter its hash: 0x01 keys sign a text
// with Ed25519; 0x04 keys sign timestamped witness cosignatures (Ed25519 over another message).
// Records are signed by 0x01 keys alone.
inline constexpr uint8_t kKeyTypeEd25519 = 0x01;
inline constexpr uint8_t kKeyTypeCosignature = 0x04;
inline bool known_key_type(uint8_t type) { return type == kKeyTypeEd25519 || type == kKeyTypeCosignature; }

uint32_t key_hash(std::string_view name, const Digest32& public_key, uint8_t type = kKeyTypeEd25519);
// The verifier key text of a public key under `name`.
std::string verifier_key_text(std::string_view name, const Digest32& public_key, uint8_t type = kKeyTypeEd25519);
// The signer key text of the 32-byte `seed` whose public key is `public_key`: a secret, to be
// written only where its owner keeps it.
std::string signer_key_text(std::string_view name, const Digest32& public_key, std::span<const uint8_t> seed,
                            uint8_t type = kKeyTypeEd25519);

// ---- what a key text is ------------------------------------------------------------------------

enum class KeyTextKind : uint8_t {
  Empty,        // nothing but white space
  SignerKey,    // PRIVATE+KEY+... (a signer key text, well formed or not)
  VerifierKey,  // NAME+HASH+KEY of the verifier form
  Hex64,        // 64 hex digits: a raw key, a seed or a public key
  RawKey,       // base64 of 32 or 33 bytes, or 32 bytes themselves: a raw key, perhaps a seed
  Other,        // none of these
};

// What `text` (white space around it ignored) looks like, from its form alone.
KeyTextKind key_text_kind(std::string_view text);
// The words that tell a person what kind of text was found, never the text.
std::string key_text_kind_words(KeyTextKind kind);

// Whether `text` has the form of key material: a signer key text, a raw key in hex or base64, or
// 16 hex digits in a row.
bool looks_like_key(std::string_view text);
// Whether `text` (an argument, a value a message would repeat) may hold a secret key: a signer key
// text, a raw key in hex or base64, or a long run of the characters those are written in. A message
// that would repeat such a value describes it instead.
bool may_be_secret(std::string_view text);
// Whether `text` is short printable ASCII holding no 8 characters in a row of those keys are
// written in (hex, base64), and so no part of a key that a reader could tell: only such text is
// repeated where a key was expected.
bool holds_no_key_run(std::string_view text);
// `text` as a message may show it: its excerpt, or a description when it may be a secret.
std::string shown_value(std::string_view text);

// The refusal when a signer key is given where a verifier key goes, and how to get the verifier key.
std::string signer_where_verifier_goes_message();

// ---- parsing -----------------------------------------------------------------------------------

struct VerifierKeyText {
  std::string name;
  uint32_t hash = 0;
  Digest32 public_key{};
  uint8_t type = kKeyTypeEd25519;
};
// A verifier key text (white space around it ignored). Refusals start "not a verifier key
// (NAME+HASH+KEY): " and say what was found, or name the key and what is wrong with it.
[[nodiscard]] Result<VerifierKeyText> parse_verifier_key_text(std::string_view text);

struct SignerKeyText {
  std::string name;
  uint32_t hash = 0;
  SigningKey key;
  uint8_t type = kKeyTypeEd25519;
};
// A signer key text (white space around it ignored). Refusals start "not a signer key
// (PRIVATE+KEY+NAME+HASH+KEY)" and say what was found, or say what is wrong with the key.
[[nodiscard]] Result<SignerKeyText> parse_signer_key_text(std::string_view text);

// A signing key from a signer key text (of type 0x01) or the 64 lowercase hex digits of its seed. No value when
// the text is neither; the caller words the refusal (`key_text_kind` says what was found).
[[nodiscard]] Result<SigningKey> signing_key_from_text(std::string_view text);
// A public key from a verifier key text (of type 0x01) or 64 lowercase hex digits. No value when the text is
// neither; the caller words the refusal.
[[nodiscard]] Result<Digest32> public_key_from_text(std::string_view text);

// A signing key as a program hands one over: `text` is a str (a signer key text or 64 lowercase hex
// digits of the seed) or, with `is_bytes`, bytes (the 32 bytes of the seed, or a signer key text's
// bytes as a key file holds them). White space around a text is ignored.
struct SigningKeyRefusal {
  enum class Kind : uint8_t {
    NotHex,           // a str that is neither 64 lowercase hex digits nor a signer key text
    NotThirtyTwo,     // bytes that are neither 32 long nor a signer key text
    SignerText,       // a signer key text (or a verifier key text) that cannot be used: `why` says why
  } kind;
  std::string why;  // for SignerText: the refusal, which shows no part of the text
};
[[nodiscard]] std::expected<SigningKey, SigningKeyRefusal> signing_key_from(std::span<const uint8_t> data,
                                                                            bool is_bytes);

}  // namespace quillmar::crypto

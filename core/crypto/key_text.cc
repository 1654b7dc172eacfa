/*
 * Reads, writes and sorts the signed-note key texts: strict base64, key names checked character by
 * character, the four-byte key hash, and the verifier and signer text forms. key_text_kind sorts a
 * trimmed text by form alone. The parsers consult it first, so a text of the wrong kind is refused
 * with words naming its kind rather than the text itself. Bytes that may be a seed (decoded
 * base64, re-encodings, signer text buffers) are wiped with sodium_memzero before they are
 * dropped. may_be_secret, holds_no_key_run and shown_value decide whether a value may be repeated
 * in a message.
 */
#include "core/crypto/key_text.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/base/excerpt.h"
#include "core/base/trim.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"

namespace quillmar::crypto {
namespace {

// The lead of a signer key text. key_text_kind classifies any trimmed text that starts with it as
// SignerKey, and parse_signer_key_text skips exactly its length before splitting the rest as
// NAME+HASH+KEY.
constexpr std::string_view kPrivateKeyLead = "PRIVATE+KEY+";
constexpr std::string_view kVerifierForm = "not a verifier key (NAME+HASH+KEY)";
constexpr std::string_view kSignerForm = "not a signer key (PRIVATE+KEY+NAME+HASH+KEY)";
// The texts of the refusals of key texts, each made here only.
constexpr std::string_view kSignerUnusable = "the signer key cannot be used";
constexpr std::string_view kSignerNotEd25519 = "the signer key is not an Ed25519 key";
constexpr std::string_view kSignerWrongHash = "the signer key has the wrong key hash";
// Takes a name the caller has already quoted; it is used only once the text has the verifier form,
// when its name is treated as public.
std::string verifier_not_ed25519_message(std::string_view quoted_name) {
  return "the verifier key " + std::string(quoted_name) + " is not an Ed25519 key";
}
std::string verifier_wrong_hash_message(std::string_view quoted_name) {
  return "the verifier key " + std::string(quoted_name) + " has the wrong key hash";
}

// Unicode's control characters (Cc).
bool is_control(int32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The bidirectional controls (Unicode's Bidi_Control property), all of them format characters.
bool is_bidi_control(int32_t c) {
  // Every code point listed here also falls in a range of is_format; key_name_problem tests this
  // first so that such a character gets the narrower message.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Unicode's format characters (general category Cf), Unicode 15.
bool is_format(int32_t c) {
  // Closed ranges [first, last], scanned linearly; a single character is a range whose two ends
  // are equal.
  static constexpr int32_t kRanges[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& r : kRanges) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

// At least four uppercase hex digits after "U+": 0x7F gives "U+007F" and 0xE0001 gives "U+E0001";
// the 16-byte buffer holds any int32_t value.
std::string code_point(int32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Accepts both cases, so a key hash written "0A1B2C3D" parses even though hash_hex writes only
// lowercase.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Splits at the first `sep`: what comes before it, and moves `rest` past it. No separator: all of
// `rest` and an empty rest.
std::string_view chop(std::string_view& rest, char sep) {
  // A find that returns npos passes through substr(0, npos) as the whole of rest. So "a+b+c"
  // yields "a" and leaves "b+c", while "abc" yields "abc" and leaves nothing.
  const size_t at = rest.find(sep);
  const std::string_view before = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return before;
}

std::optional<uint32_t> parse_hash_hex(std::string_view text) {
  // Exactly 8 hex digits always fit a uint32_t, so from_chars cannot overflow here; the check of
  // ec and end only confirms that all eight were consumed.
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), is_hex_digit)) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string hash_hex(uint32_t hash) {
  char buf[9];
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes the most significant nibble first, in lowercase: 0x0A1B2C3D becomes "0a1b2c3d".
  for (int i = 0; i < 8; ++i) buf[i] = kHex[(hash >> (28 - 4 * i)) & 0xF];
  buf[8] = '\0';
  return buf;
}

// The three parts of "NAME+HASH+BASE64" when the hash and the base64 read; the key bytes are
// secret for a signer key, and wiped by the caller.
struct KeyParts {
  std::string_view name;
  uint32_t hash = 0;
  std::vector<uint8_t> key;
};
// Only the first two '+' separate fields. The base64 alphabet itself holds '+', so everything
// after the second one is the key. A text with fewer than two '+' leaves an empty hash field,
// which parse_hash_hex refuses.
std::optional<KeyParts> split_key(std::string_view text) {
  std::string_view rest = text;
  KeyParts parts;
  parts.name = chop(rest, '+');
  const auto hash = parse_hash_hex(chop(rest, '+'));
  auto key = base64_decode(rest);
  // An empty key is refused here so that callers may read key[0] without checking the size first;
  // the name is not checked at all.
  if (!hash || !key || key->empty()) {
    // Decoded bytes are wiped before they are dropped, since for a signer text they hold the seed.
    if (key) sodium_memzero(key->data(), key->size());
    return std::nullopt;
  }
  parts.hash = *hash;
  parts.key = std::move(*key);
  return parts;
}

std::unexpected<Error> refuse(std::string_view form, KeyTextKind found, std::string_view text) {
  // Quotes the text itself only when it has no recognised form and is short printable ASCII
  // without a key-like run; every other refusal names just the kind found.
  if (found == KeyTextKind::Other && holds_no_key_run(text)) {
    return fail(ErrorCode::Malformed, std::string(form) + ": the text " + quote(text) + " has no key's form");
  }
  return fail(ErrorCode::Malformed, std::string(form) + ": " + key_text_kind_words(found));
}

}  // namespace

// ---- base64 ------------------------------------------------------------------------------------

std::string base64_encode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  // The length libsodium reports counts a terminating NUL: 33 bytes need 44 characters plus the
  // NUL, 45 in all.
  const size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // Padded base64 comes in groups of four characters, so any other length is refused before
  // libsodium is called.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<uint8_t>();  // libsodium takes no null buffer, even of no bytes
  // Leaves room for three bytes per group, and len reports the true length after padding: 44
  // characters ending in one '=' get room for 33 bytes and decode to 32.
  std::vector<uint8_t> out(text.size() / 4 * 3);
  size_t len = 0;
  const char* end = nullptr;
  // With a null ignore set, any white space is a failure; an end pointer short of the text's end
  // means characters were left unread.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(len);
  // Only the one encoding of the bytes is taken: no stray bits in the last character.
  std::string again = base64_encode(out);
  // Decoding and then re-encoding must give back the exact text. A final character carrying set
  // bits past the last whole byte, as "AR==" does beside "AQ==", is therefore refused, either by
  // libsodium or by this comparison.
  const bool canonical = again == text;
  // The re-encoding is the key in base64, so it is wiped as soon as it has been compared.
  sodium_memzero(again.data(), again.size());
  if (!canonical) {
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// ---- key names -----------------------------------------------------------------------------------

std::string key_name_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  for (size_t i = 0; i < name.size();) {
    // decode_utf8 reads one code point at index i and the loop advances by its length; a negative
    // code marks invalid UTF-8 and ends the scan at once.
    const Utf8Char c = decode_utf8(name, i);
    if (c.code < 0) return "it is not valid UTF-8";
    if (c.code == '+') return "it holds a '+'";
    // White space is tested before control characters, so a character that counts as both is
    // reported as white space.
    if (is_unicode_whitespace(c.code)) return "it holds white space (" + code_point(c.code) + ")";
    if (is_control(c.code)) return "it holds a control character (" + code_point(c.code) + ")";
    if (is_bidi_control(c.code)) return "it holds a bidirectional control (" + code_point(c.code) + ")";
    if (is_format(c.code)) return "it holds an invisible format character (" + code_point(c.code) + ")";
    i += c.length;
  }
  return {};
}

std::string new_key_name_problem(std::string_view name) {
  std::string problem = key_name_problem(name);
  // The key-material test runs only on an otherwise valid name, so the first problem found is the
  // one reported.
  if (problem.empty() && looks_like_key(name)) {
    problem = "it looks like key material, and a key's name is shown wherever the key is";
  }
  return problem;
}

std::string invalid_key_name_message(std::string_view name, std::string_view problem) {
  // Shown only when it cannot hold a part of a key: raw key bytes read as any characters.
  std::string message = "the key name ";
  // Quotes the name only when holds_no_key_run passes. A name over 64 bytes, with non-printable
  // bytes, or with 8 key characters in a row is described instead.
  message += holds_no_key_run(name) ? quote(name) : std::string("(not shown: it may hold a key)");
  message += " is not valid: ";
  message += problem;
  return message;
}

uint32_t key_hash(std::string_view name, const Digest32& public_key, uint8_t type) {
  Sha256 h;
  h.update(name);
  // The hash covers the name, then a newline and the type byte, then the 32 public key bytes: for
  // a 0x01 key that is name "\n" 0x01 key.
  const uint8_t sep[2] = {'\n', type};
  h.update(std::span<const uint8_t>(sep, 2));
  h.update(public_key);
  const Digest32 d = h.finish();
  // Takes the first four digest bytes, big-endian: a digest starting 12 34 56 78 gives 0x12345678.
  return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | uint32_t(d[3]);
}

std::string verifier_key_text(std::string_view name, const Digest32& public_key, uint8_t type) {
  // The type byte followed by the key makes 33 bytes, written as 44 base64 characters with no
  // padding.
  uint8_t encoded[1 + 32];
  encoded[0] = type;
  std::memcpy(encoded + 1, public_key.data(), 32);
  return std::string(name) + "+" + hash_hex(key_hash(name, public_key, type)) + "+" + base64_encode(encoded);
}

std::string signer_key_text(std::string_view name, const Digest32& public_key, std::span<const uint8_t> seed,
                            uint8_t type) {
  // At most 32 seed bytes are copied. Any bytes past a shorter seed stay zero, because the
  // initializer zeroes everything but the type byte.
  uint8_t encoded[1 + 32] = {type};
  std::memcpy(encoded + 1, seed.data(), std::min<size_t>(seed.size(), 32));
  std::string data = base64_encode(encoded);
  sodium_memzero(encoded, sizeof encoded);
  std::string out =
      std::string(kPrivateKeyLead) + std::string(name) + "+" + hash_hex(key_hash(name, public_key, type)) + "+" + data;
  // Only the local copies are wiped; the returned text still holds the seed, and the caller keeps
  // or wipes it.
  sodium_memzero(data.data(), data.size());
  return out;
}

// ---- what a key text is ------------------------------------------------------------------------

KeyTextKind key_text_kind(std::string_view text) {
  // The order of tests decides ties. The signer lead wins over all, then 64 hex digits of either
  // case, then 32 bytes that are not UTF-8, then base64 of 32 or 33 bytes, and only after these
  // the verifier form.
  text = trim_whitespace(text);
  if (text.empty()) return KeyTextKind::Empty;
  if (text.starts_with(kPrivateKeyLead)) return KeyTextKind::SignerKey;
  if (text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit)) return KeyTextKind::Hex64;
  if (text.size() == 32 && !is_utf8(text)) return KeyTextKind::RawKey;  // 32 raw bytes
  if (auto raw = base64_decode(text)) {
    const size_t n = raw->size();
    sodium_memzero(raw->data(), raw->size());
    if (n == 32 || n == 33) return KeyTextKind::RawKey;
  }
  // VerifierKey means form only: the hash field parses and the key is nonempty base64. The name,
  // type, length and hash are left for parse_verifier_key_text to check.
  if (auto parts = split_key(text)) {
    sodium_memzero(parts->key.data(), parts->key.size());
    return KeyTextKind::VerifierKey;
  }
  return KeyTextKind::Other;
}

std::string key_text_kind_words(KeyTextKind kind) {
  switch (kind) {
    case KeyTextKind::Empty: return "the key text is empty";
    case KeyTextKind::SignerKey: return "this is a signer (private) key, which is never shown";
    case KeyTextKind::VerifierKey: return "this is a verifier (public) key";
    case KeyTextKind::Hex64: return "this is 64 hex digits, a raw key (not shown: it may be a secret seed)";
    case KeyTextKind::RawKey: return "this is a raw 32-byte key (not shown: it may be a secret seed)";
    case KeyTextKind::Other: return "the text has no key's form (not shown: it may hold a secret)";
  }
  return {};
}

bool looks_like_key(std::string_view text) {
  if (text.find("PRIVATE+KEY") != std::string_view::npos) return true;
  const KeyTextKind kind = key_text_kind(text);
  if (kind == KeyTextKind::SignerKey || kind == KeyTextKind::Hex64 || kind == KeyTextKind::RawKey) return true;
  size_t hex_run = 0;
  for (char c : text) {
    // A run of 16 hex digits counts in either case, wherever it stands: "id=deadbeefdeadbeef" is
    // reported as key-like.
    hex_run = is_hex_digit(c) ? hex_run + 1 : 0;
    if (hex_run >= 16) return true;
  }
  return false;
}

bool may_be_secret(std::string_view text) {
  if (text.find("PRIVATE+KEY") != std::string_view::npos || text.find("private+key") != std::string_view::npos) {
    return true;
  }
  const KeyTextKind kind = key_text_kind(text);
  if (kind == KeyTextKind::SignerKey || kind == KeyTextKind::Hex64 || kind == KeyTextKind::RawKey) return true;
  // A long run of hex digits, or of base64 mixing upper and lower case (or, longer, digits and
  // letters), may be a part of a key. Options and file names rarely are such runs; telling them apart from keys
  // matters less than never repeating a secret.
  for (size_t i = 0; i < text.size();) {
    // Each pass measures one maximal run of base64 characters and '=' starting at i, then judges
    // the run from i to j as a whole.
    size_t j = i;
    bool upper = false, lower = false, digit = false;
    while (j < text.size() && (is_base64_char(text[j]) || text[j] == '=')) {
      upper |= text[j] >= 'A' && text[j] <= 'Z';
      lower |= text[j] >= 'a' && text[j] <= 'z';
      digit |= text[j] >= '0' && text[j] <= '9';
      ++j;
    }
    size_t hex_run = 0;
    // Hex digits are counted only inside the run, so a '+' or '/' breaks a hex run just as an
    // outside character would.
    for (size_t k = i; k < j; ++k) {
      hex_run = is_hex_digit(text[k]) ? hex_run + 1 : 0;
      if (hex_run >= 16) return true;
    }
    // Flags a run of ten or more with both cases, or sixteen or more mixing two of the three
    // classes. "--output=Release" gives the run "output=Release", 14 long with both cases, and is
    // flagged. "/usr/local/bin", one lowercase run of 14, is not.
    if ((j - i >= 10 && upper && lower) || (j - i >= 16 && int(upper) + int(lower) + int(digit) >= 2)) return true;
    // A character outside the set starts no run, so i moves on by one; otherwise i jumps past the
    // whole run.
    i = j == i ? i + 1 : j;
  }
  // Bytes that are not text may be raw key bytes.
  return !is_utf8(text) && text.size() >= 8;
}

std::string shown_value(std::string_view text) {
  // Text that cannot hold a secret is shown as an excerpt; anything else is only described, by the
  // kind key_text_kind gives it.
  if (!may_be_secret(text)) return excerpt(text);
  const KeyTextKind kind = key_text_kind(text);
  if (kind == KeyTextKind::SignerKey) return "(a signer (private) key, not shown)";
  if (kind == KeyTextKind::Hex64 || kind == KeyTextKind::RawKey) return "(a raw key, not shown)";
  return "(a value that may hold a key, not shown)";
}

bool holds_no_key_run(std::string_view text) {
  // Raw key bytes may read as any characters: only short printable ASCII is considered.
  if (text.size() > 64) return false;
  size_t run = 0;
  for (char c : text) {
    // A byte above 0x7F is negative when char is signed and above 0x7E when it is not, so it is
    // refused either way, along with controls.
    if (c < 0x20 || c > 0x7E) return false;
    // '-' and '_' count too, as in URL-safe base64: "release-2024" is a run of 12 and is not
    // repeated, while "my-key", a run of 6, is.
    run = is_base64_char(c) || c == '=' || c == '-' || c == '_' ? run + 1 : 0;
    if (run >= 8) return false;
  }
  return true;
}

std::string signer_where_verifier_goes_message() {
  return "this is a signer (private) key; give the verifier key: `quillmar key verifier FILE` "
         "(in Python: quillmar.verifier_key(signer))";
}

// ---- parsing -----------------------------------------------------------------------------------

Result<VerifierKeyText> parse_verifier_key_text(std::string_view text) {
  text = trim_whitespace(text);
  const KeyTextKind kind = key_text_kind(text);
  if (kind == KeyTextKind::SignerKey) {
    return fail(ErrorCode::Malformed, std::string(kVerifierForm) + ": " + signer_where_verifier_goes_message());
  }
  if (kind != KeyTextKind::VerifierKey) return refuse(kVerifierForm, kind, text);
  // key_text_kind returned VerifierKey only because split_key succeeded on this same trimmed text,
  // so parts holds a value and its key is nonempty.
  auto parts = split_key(text);
  // The name is shown only once the text has the verifier form: a name is public, the rest of
  // a text of another form is not known to be.
  if (const std::string problem = key_name_problem(parts->name); !problem.empty()) {
    return fail(ErrorCode::Malformed, std::string(kVerifierForm) + ": " + invalid_key_name_message(parts->name, problem));
  }
  const std::string name = quote(parts->name);
  // key[0] is the type byte. An unknown type, or a known type with a length other than 33, gets
  // the same refusal.
  if (!known_key_type(parts->key[0]) || parts->key.size() != 33) {
    return fail(ErrorCode::Malformed, verifier_not_ed25519_message(name));
  }
  VerifierKeyText out;
  out.name = std::string(parts->name);
  out.hash = parts->hash;
  out.type = parts->key[0];
  std::memcpy(out.public_key.data(), parts->key.data() + 1, 32);
  // The hash is recomputed over the decoded name, key and type; a mismatch means one of the three
  // differs from what was hashed.
  if (key_hash(out.name, out.public_key, out.type) != out.hash) {
    return fail(ErrorCode::Malformed, verifier_wrong_hash_message(name));
  }
  return out;
}

Result<SignerKeyText> parse_signer_key_text(std::string_view text) {
  text = trim_whitespace(text);
  const KeyTextKind kind = key_text_kind(text);
  if (kind != KeyTextKind::SignerKey) return refuse(kSignerForm, kind, text);
  // Nothing of a signer key text is shown, not even its name: in a damaged text, what stands where
  // the name goes may be a part of the secret.
  auto parts = split_key(text.substr(kPrivateKeyLead.size()));
  if (!parts) return fail(ErrorCode::Malformed, std::string(kSignerForm) + ": the signer key is damaged");
  // From here on, every return wipes the decoded seed bytes, since the guard's destructor runs
  // after the return value is built.
  struct Wipe {
    std::vector<uint8_t>& bytes;
    ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
  } wipe{parts->key};
  if (const std::string problem = key_name_problem(parts->name); !problem.empty()) {
    // Unlike the verifier refusal, the name is neither quoted nor described, since it may be a
    // fragment of the secret.
    return fail(ErrorCode::Malformed, std::string(kSignerForm) + ": the key's name is not valid");
  }
  if (!known_key_type(parts->key[0]) || parts->key.size() != 33) {
    return fail(ErrorCode::Malformed, std::string(kSignerNotEd25519));
  }
  const uint8_t type = parts->key[0];
  // A size of 33 was just checked, so bytes 1 to 32 are the whole seed.
  auto signing = SigningKey::from_seed(std::span<const uint8_t>(parts->key.data() + 1, 32));
  if (!signing) return fail(ErrorCode::Malformed, std::string(kSignerUnusable));
  // The hash names the public key, which only the seed gives.
  if (key_hash(parts->name, signing->public_key(), type) != parts->hash) {
    return fail(ErrorCode::Malformed, std::string(kSignerWrongHash));
  }
  return SignerKeyText{std::string(parts->name), parts->hash, std::move(*signing), type};
}

Result<SigningKey> signing_key_from_text(std::string_view text) {
  text = trim_whitespace(text);
  if (key_text_kind(text) == KeyTextKind::SignerKey) {
    auto signer = parse_signer_key_text(text);
    if (!signer) return std::unexpected(signer.error());
    // A well-formed signer text of type 0x04 is still refused here; only 0x01 keys yield a signing
    // key.
    if (signer->type != kKeyTypeEd25519) return fail(ErrorCode::Malformed, std::string(kSignerNotEd25519));
    return std::move(signer->key);
  }
  auto seed = parse_lower_hex32(text);
  // The refusal describes the kind of text found, never the text.
  if (!seed) return refuse(kSignerForm, key_text_kind(text), text);
  auto key = SigningKey::from_seed(*seed);
  // The parsed seed is wiped whether or not it gave a key.
  sodium_memzero(seed->data(), seed->size());
  if (!key) return fail(ErrorCode::Malformed, std::string(kSignerUnusable));
  return std::move(*key);
}

Result<Digest32> public_key_from_text(std::string_view text) {
  text = trim_whitespace(text);
  // The hex form is tried first. A refusal from the verifier parse is passed on unchanged, and a
  // cosignature key is refused only after it parses.
  if (auto key = parse_lower_hex32(text)) return *key;
  auto verifier = parse_verifier_key_text(text);
  if (!verifier) return std::unexpected(verifier.error());
  if (verifier->type != kKeyTypeEd25519) {
    return fail(ErrorCode::Malformed, verifier_not_ed25519_message(quote(verifier->name)));
  }
  return verifier->public_key;
}

std::expected<SigningKey, SigningKeyRefusal> signing_key_from(std::span<const uint8_t> data, bool is_bytes) {
  using Kind = SigningKeyRefusal::Kind;
  // Bytes of exactly the seed size are taken as a raw seed before any attempt to read them as
  // text.
  if (is_bytes && data.size() == kEd25519SeedSize) {
    auto key = SigningKey::from_seed(data);
    if (!key) return std::unexpected(SigningKeyRefusal{Kind::SignerText, std::string(kSignerUnusable)});
    return std::move(*key);
  }
  // Everything else is viewed as text; key_text_kind and the parsers trim surrounding white space
  // themselves.
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const KeyTextKind kind = key_text_kind(text);
  if (kind == KeyTextKind::SignerKey) {
    auto signer = parse_signer_key_text(text);
    if (!signer) return std::unexpected(SigningKeyRefusal{Kind::SignerText, signer.error().message});
    if (signer->type != kKeyTypeEd25519) {
      return std::unexpected(SigningKeyRefusal{Kind::SignerText, std::string(kSignerNotEd25519)});
    }
    return std::move(signer->key);
  }
  if (kind == KeyTextKind::VerifierKey) {
    return std::unexpected(SigningKeyRefusal{
        Kind::SignerText, std::string(kSignerForm) + ": " + key_text_kind_words(KeyTextKind::VerifierKey) +
                              ", which checks signatures but cannot make them"});
  }
  // Bytes that are not a signer key text stop here without a message; only a str goes on to the
  // hex seed form.
  if (is_bytes) return std::unexpected(SigningKeyRefusal{Kind::NotThirtyTwo, {}});
  auto key = signing_key_from_text(text);
  // The message from signing_key_from_text is dropped, so the kind alone tells the caller how to
  // word its own refusal.
  if (!key) return std::unexpected(SigningKeyRefusal{Kind::NotHex, {}});
  return std::move(*key);
}

}  // namespace quillmar::crypto

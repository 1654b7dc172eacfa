/*
 * Tests the key-text layer: the rules for key names, telling key forms apart by their shape,
 * reading signer and verifier keys from either note text or hex, and keeping seed material out of
 * every refusal message. One fixed Go-made key pair is the shared fixture. go_seed recovers its
 * seed, secret_spellings writes that seed in each form a leak could take, and leaked_run scans a
 * message for any 8-character run of those forms. Several tests feed the same text to the crypto,
 * anchor note and verify default-rules entry points and compare what each one returns.
 */
#include "core/crypto/key_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/anchor/note.h"
#include "core/crypto/digest.h"
#include "core/verify/default_rules.h"

namespace quillmar::crypto {
namespace {

// Made by golang.org/x/mod/sumdb/note (GenerateKey): a signer key and its verifier key.
constexpr std::string_view kGoSigner = "PRIVATE+KEY+example.com/log+34eb8d25+AedDW+a/E7U3CsU1Bzyfd2PJPYBVZuIUrxfG+xWPbGFZ";
constexpr std::string_view kGoVerifier = "example.com/log+34eb8d25+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j";

std::vector<uint8_t> go_seed() {
  // This is the last +-separated field of kGoSigner. Its first decoded byte is dropped, and the
  // remaining bytes are the bare seed.
  auto raw = base64_decode("AedDW+a/E7U3CsU1Bzyfd2PJPYBVZuIUrxfG+xWPbGFZ");
  return std::vector<uint8_t>(raw->begin() + 1, raw->end());
}

// Every way the seed of the Go signer can be written: what a message must never hold 8 characters of.
std::vector<std::string> secret_spellings() {
  const std::vector<uint8_t> seed = go_seed();
  // Putting a byte in front shifts the base64 alignment, so the tagged seed encodes to different
  // text and must be listed on its own.
  std::vector<uint8_t> tagged{0x01};
  tagged.insert(tagged.end(), seed.begin(), seed.end());
  // The raw-byte spelling catches a message that echoes its input verbatim, whatever its encoding.
  return {to_lower_hex(seed), base64_encode(seed), base64_encode(tagged),
          std::string(reinterpret_cast<const char*>(seed.data()), seed.size())};
}

// The first 8-character run of a secret spelling that `message` holds, or empty.
std::string leaked_run(std::string_view message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // Each secret of length n gives n-7 windows: a 64-character hex spelling gives 57 runs to
    // search for, and a secret shorter than 8 gives none.
    for (size_t i = 0; i + 8 <= secret.size(); ++i) {
      if (message.find(secret.substr(i, 8)) != std::string_view::npos) return secret.substr(i, 8);
    }
  }
  return {};
}

// Each name must get the same verdict from key_name_problem and generate_key. The NUL case is
// built with an explicit length, because a plain literal would stop at the zero byte.
TEST(KeyText, KeyNamesRefuseWhatHidesOrReordersText) {
  const struct {
    const char* what;
    std::string name;
    std::string problem;  // empty: valid
  } cases[] = {
      {"a log origin", "example.com/log", ""},
      {"non-ASCII letters", "journal.例え", ""},
      {"empty", "", "it is empty"},
      {"a plus", "a+b", "it holds a '+'"},
      {"a space", "a b", "it holds white space (U+0020)"},
      {"a no-break space", "a\u00a0b", "it holds white space (U+00A0)"},
      {"ESC", "log\x1b[2J", "it holds a control character (U+001B)"},
      {"NUL", std::string("a\0b", 3), "it holds a control character (U+0000)"},
      {"DEL", "a\x7f", "it holds a control character (U+007F)"},
      {"a C1 control", "a\u0085", "it holds white space (U+0085)"},
      {"CSI", "a\u009b", "it holds a control character (U+009B)"},
      {"right-to-left override", "log\u202etxt", "it holds a bidirectional control (U+202E)"},
      {"right-to-left isolate", "log\u2067x", "it holds a bidirectional control (U+2067)"},
      {"arabic letter mark", "log\u061c", "it holds a bidirectional control (U+061C)"},
      {"left-to-right mark", "\u200elog", "it holds a bidirectional control (U+200E)"},
      {"zero-width space", "lo\u200bg", "it holds an invisible format character (U+200B)"},
      {"zero-width joiner", "lo\u200dg", "it holds an invisible format character (U+200D)"},
      {"soft hyphen", "lo\u00adg", "it holds an invisible format character (U+00AD)"},
      {"byte order mark", "\ufefflog", "it holds an invisible format character (U+FEFF)"},
      {"a tag character", "log\U000E0041", "it holds an invisible format character (U+E0041)"},
      {"invalid UTF-8", "log\xff", "it is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_name_problem(c.name), c.problem) << c.what;
    // generate_key must succeed exactly when the problem text is empty.
    auto made = anchor::generate_key(c.name);
    EXPECT_EQ(made.has_value(), c.problem.empty()) << c.what;
    if (!made) {
      // The refusal is the exact text from invalid_key_name_message, so the two paths cannot drift
      // apart.
      EXPECT_EQ(made.error().message, invalid_key_name_message(c.name, c.problem)) << c.what;
      // The name is shown escaped: no control or reordering character reaches a terminal.
      EXPECT_EQ(made.error().message.find('\x1b'), std::string::npos) << c.what;
      // Raw ESC and the right-to-left override are the two characters that could rewrite or
      // reorder terminal output.
      EXPECT_EQ(made.error().message.find("\u202e"), std::string::npos) << c.what;
    }
  }
}

// key_text_kind judges shape only, without checking the key. "PRIVATE+KEY+x" is still a SignerKey,
// mixed-case hex still counts as Hex64, and 0xff followed by 31 'a' is taken as 32 raw bytes.
TEST(KeyText, KindsAreToldFromTheFormAlone) {
  const std::vector<uint8_t> seed = go_seed();
  const struct {
    const char* what;
    std::string text;
    KeyTextKind kind;
  } cases[] = {
      {"nothing", "  \n", KeyTextKind::Empty},
      {"a signer key", std::string(kGoSigner), KeyTextKind::SignerKey},
      {"a signer key and a newline", std::string(kGoSigner) + "\n", KeyTextKind::SignerKey},
      {"a damaged signer key", "PRIVATE+KEY+x", KeyTextKind::SignerKey},
      {"a verifier key", std::string(kGoVerifier), KeyTextKind::VerifierKey},
      {"lowercase hex", to_lower_hex(seed), KeyTextKind::Hex64},
      {"uppercase hex", "AB" + to_lower_hex(seed).substr(2), KeyTextKind::Hex64},
      {"base64 of a seed", base64_encode(seed), KeyTextKind::RawKey},
      {"raw seed bytes", std::string("\xff") + std::string(31, 'a'), KeyTextKind::RawKey},
      {"a word", "nonsense", KeyTextKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(key_text_kind(c.text), c.kind) << c.what;
}

TEST(KeyText, BothKeyFormsGiveTheSameKeys) {
  const std::string seed_hex = to_lower_hex(go_seed());
  // Surrounding white space and a trailing newline are stripped before parsing.
  auto from_text = signing_key_from_text(std::string(kGoSigner) + "\n");
  auto from_hex = signing_key_from_text("  " + seed_hex + "\n");
  ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
  ASSERT_TRUE(from_hex.has_value()) << from_hex.error().message;
  EXPECT_EQ(from_text->public_key(), from_hex->public_key());
  // A CRLF ending is accepted just like a bare newline.
  auto pub_text = public_key_from_text(std::string(kGoVerifier) + "\r\n");
  // The lowercase hex from key_id() parses back to the same public key.
  auto pub_hex = public_key_from_text(from_hex->key_id());
  ASSERT_TRUE(pub_text.has_value()) << pub_text.error().message;
  ASSERT_TRUE(pub_hex.has_value());
  EXPECT_EQ(*pub_text, from_text->public_key());
  EXPECT_EQ(*pub_hex, from_text->public_key());
  // Formatting the parsed keys must reproduce the Go texts byte for byte.
  EXPECT_EQ(verifier_key_text("example.com/log", *pub_text), kGoVerifier);
  EXPECT_EQ(signer_key_text("example.com/log", *pub_text, go_seed()), kGoSigner);
  // Upper-case hex is no key id: the form written into records is lowercase.
  std::string upper = from_hex->key_id();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Only lowercase hex is read as a key id, although key_text_kind still calls uppercase hex
  // Hex64.
  EXPECT_FALSE(public_key_from_text(upper).has_value());
}

TEST(KeyText, NoRefusalShowsAnyPartOfASecret) {
  const std::vector<uint8_t> seed = go_seed();
  const std::vector<std::string> secrets = secret_spellings();
  std::string garbage(kGoSigner);
  // This leaves the name, hash and key fields with no marker that the text is secret.
  garbage.erase(0, std::string_view("PRIVATE+KEY+").size());  // the lead cut off by mistake
  std::string damaged(kGoSigner);
  // '*' is outside the base64 alphabet, so only the key field fails to decode.
  damaged.back() = '*';
  const struct {
    const char* what;
    std::string text;
  } secret_forms[] = {
      {"signer key text", std::string(kGoSigner)},
      {"signer key text with a newline", std::string(kGoSigner) + "\n"},
      {"64-hex seed", to_lower_hex(seed)},
      {"upper-case hex seed", [&] {
         std::string s = to_lower_hex(seed);
         for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return s;
       }()},
      {"32 raw bytes", std::string(reinterpret_cast<const char*>(seed.data()), seed.size())},
      {"base64 of the seed", base64_encode(seed)},
      {"a signer key without its lead", garbage},
      {"a damaged signer key", damaged},
      {"a signer key cut short", std::string(kGoSigner.substr(0, kGoSigner.size() - 6))},
      {"hex seed in a sentence", "key: " + to_lower_hex(seed) + " (do not share)"},
  };
  for (const auto& c : secret_forms) {
    std::vector<std::string> messages;
    if (auto r = parse_verifier_key_text(c.text); !r) messages.push_back(r.error().message);
    if (auto r = anchor::NoteVerifier::parse(c.text); !r) messages.push_back(r.error().message);
    if (auto r = anchor::NoteSigner::parse(c.text); !r) messages.push_back(r.error().message);
    if (auto r = public_key_from_text(c.text); !r) messages.push_back(r.error().message);
    if (auto r = signing_key_from_text(c.text); !r) messages.push_back(r.error().message);
    // The same text is also tried as bytes, in both modes of signing_key_from.
    const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    for (bool is_bytes : {false, true}) {
      if (auto r = signing_key_from(bytes, is_bytes); !r) messages.push_back(r.error().why);
    }
    // A secret given as a pinned author key must not be echoed in the default-rules error either.
    verify::DefaultRulesArgs args{.authors = {{"agent", "provider"}}, .author_keys = {{"agent", {c.text}}}};
    if (auto r = verify::default_rules(args); !r) messages.push_back(r.error().message);
    // shown_value always adds one message, even for input that some parser accepts.
    messages.push_back(shown_value(c.text));
    // The seed in hex passes as a public key where one goes: its form cannot tell it from one.
    EXPECT_GE(messages.size(), 5u) << c.what;
    // Every refusal, not just the first, is scanned for 8-character runs of the seed.
    for (const std::string& m : messages) EXPECT_EQ(leaked_run(m, secrets), "") << c.what << ": " << m;
  }
}

TEST(KeyText, ASignerKeyWhereAVerifierGoesSaysHowToGetTheVerifier) {
  auto refused = anchor::NoteVerifier::parse(kGoSigner);
  ASSERT_FALSE(refused.has_value());
  // The refusal names the expected layout and then the shared hint text.
  EXPECT_EQ(refused.error().message, "not a verifier key (NAME+HASH+KEY): " + signer_where_verifier_goes_message());
  // The hint must name the command that derives a verifier from a signer file.
  EXPECT_NE(refused.error().message.find("quillmar key verifier FILE"), std::string::npos);
  verify::DefaultRulesArgs args{.authors = {{"agent", "provider"}}, .author_keys = {{"agent", {std::string(kGoSigner)}}}};
  auto rules = verify::default_rules(args);
  ASSERT_FALSE(rules.has_value());
  // Default rules give the same hint, prefixed with the author whose entry holds the signer key.
  EXPECT_EQ(rules.error().message, "author_keys entry \"agent\": " + signer_where_verifier_goes_message());
  // A verifier key where a signer goes is told as one.
  auto signer = anchor::NoteSigner::parse(kGoVerifier);
  ASSERT_FALSE(signer.has_value());
  // The reverse mistake is explained with the kind words of VerifierKey.
  EXPECT_EQ(signer.error().message,
            "not a signer key (PRIVATE+KEY+NAME+HASH+KEY): " + key_text_kind_words(KeyTextKind::VerifierKey));
}

// A pinned key given as verifier text with a newline, or as lowercase hex of the same public key,
// must produce identical rules text.
TEST(KeyText, DefaultRulesPinVerifierKeyTexts) {
  auto pub = public_key_from_text(kGoVerifier);
  ASSERT_TRUE(pub.has_value());
  verify::DefaultRulesArgs by_text{.authors = {{"agent", "provider"}},
                                   .author_keys = {{"agent", {std::string(kGoVerifier) + "\n"}}}};
  verify::DefaultRulesArgs by_hex{.authors = {{"agent", "provider"}}, .author_keys = {{"agent", {to_lower_hex(*pub)}}}};
  auto a = verify::default_rules_text(by_text);
  auto b = verify::default_rules_text(by_hex);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*a, *b);
}

// Paths, flags, log names and labels must be shown unchanged. A signer key, a bare base64 seed and
// a 22-character hex run are all flagged, so hex far shorter than 64 characters still counts.
TEST(KeyText, MayBeSecretSparesOrdinaryArguments) {
  for (std::string_view plain : {"--log-key", "log.key", "/tmp/pytest-of-root/pytest-3/test_cli0/keys/log.key",
                                 "example.com/log", "quillmar-core-signed-v1", "receipt.json"}) {
    EXPECT_FALSE(may_be_secret(plain)) << plain;
    EXPECT_EQ(shown_value(plain), std::string(plain));
  }
  for (std::string_view secret : {kGoSigner, std::string_view("AedDW+a/E7U3CsU1Bzyfd2PJPYBVZuIUrxfG+xWPbGFZ"),
                                  std::string_view("deadbeefcafe0123456789")}) {
    EXPECT_TRUE(may_be_secret(secret)) << secret;
  }
}

}  // namespace
}  // namespace quillmar::crypto

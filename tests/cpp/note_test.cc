/*
 * Tests the signed-note layer and the checkpoints built on it. Key texts parse into a NoteSigner
 * or a NoteVerifier, and parse_note and serialize_note convert between text and a Note, which
 * holds a body and its signature lines. add_signature writes those lines and verified_signers
 * checks them, while open_checkpoint combines both with parse_checkpoint against a TrustedKeys
 * set. A fixed key pair and a note made by the Go note library tie the format to another
 * implementation. generate_key supplies fresh keys for witnesses and for a second signer that
 * reuses the log's name.
 */
#include "core/anchor/note.h"

#include <gtest/gtest.h>

#include <string>

#include "core/anchor/checkpoint.h"

namespace quillmar::anchor {
namespace {

// Made by golang.org/x/mod/sumdb/note: a key pair (GenerateKey) and a checkpoint note it signed.
constexpr std::string_view kGoSigner = "PRIVATE+KEY+example.com/log+34eb8d25+AedGL+e/D8Z3ToQ6Smlry2WWHPOFXaPDfmqJ+pLZeODS";
constexpr std::string_view kGoVerifier = "example.com/log+34eb8d25+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j";
// Its root line is the same text the Merkle test expects as the root of five ids, and the blank
// line ends the body before the signature line.
constexpr std::string_view kGoNote =
    "example.com/log\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n\n"
    "\u2014 example.com/log NOuNJSr8fOwNRz2GGYwN3GSGGruxgxZuzFd3vgZ5/1mftbcD9EJFhsWNPBLXH5O6j03cyW8hPeQ2csR9aEDE1ECnSQo=\n";

TEST(NoteKeys, KeysMadeByAnotherImplementationParseAndAgree) {
  auto signer = NoteSigner::parse(kGoSigner);
  ASSERT_TRUE(signer.has_value()) << signer.error().message;
  // verifier_text derives the public key text from the private one, so equality shows the two Go
  // texts are one pair.
  EXPECT_EQ(signer->verifier_text(), kGoVerifier);
  auto verifier = NoteVerifier::parse(kGoVerifier);
  ASSERT_TRUE(verifier.has_value()) << verifier.error().message;
  EXPECT_EQ(verifier->name(), "example.com/log");
  // The hash field is read as hex into an integer: the text's 34eb8d25 reads back as 0x34eb8d25.
  EXPECT_EQ(verifier->hash(), 0x34eb8d25u);
  EXPECT_EQ(verifier->text(), kGoVerifier);
  // Signing is deterministic: our signature of the note's text is the one Go wrote.
  auto note = parse_note(kGoNote);
  ASSERT_TRUE(note.has_value());
  // The parsed signatures are dropped before signing, so the note below can only equal the Go
  // bytes if this signer reproduces that signature exactly.
  auto resigned = add_signature(Note{note->text, {}}, *signer);
  ASSERT_TRUE(resigned.has_value());
  EXPECT_EQ(serialize_note(*resigned), kGoNote);
}

TEST(NoteKeys, GeneratedKeysRoundTrip) {
  auto key = generate_key("witness.example/w1");
  ASSERT_TRUE(key.has_value());
  // The signer text starts with the fixed upper-case lead and then the name; the lower-case lead
  // is refused further down.
  EXPECT_TRUE(key->signer.starts_with("PRIVATE+KEY+witness.example/w1+"));
  auto signer = NoteSigner::parse(key->signer);
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->verifier_text(), key->verifier);
  // A second key for the same name has a different verifier, so generated keys do not follow from
  // the name alone.
  EXPECT_NE(generate_key("witness.example/w1")->verifier, key->verifier);
}

TEST(NoteKeys, MalformedKeysAreRefused) {
  const std::string good(kGoVerifier);
  // The wrong-hash and other-name cases show that the hash field is checked against the name and
  // key, not taken as written.
  const struct {
    const char* name;
    std::string text;
  } verifiers[] = {
      {"empty", ""},
      {"no hash", "example.com/log"},
      {"short hash", "example.com/log+34eb8d2+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j"},
      {"wrong hash", "example.com/log+34eb8d26+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j"},
      {"other name, same hash", "example.com/lag+34eb8d25+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j"},
      {"name with a space", "example com+34eb8d25+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j"},
      {"key not base64", "example.com/log+34eb8d25+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7*"},
      {"key cut short", "example.com/log+34eb8d25+AYh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0Kh"},
      {"another algorithm", "example.com/log+34eb8d25+Aoh5t6V1OJzBfXZ0TeEaXbiW3nEBI8AONiJtg0KhTf7j"},
      {"a signer key", std::string(kGoSigner)},
  };
  // White space around a key is no part of it (a key file's final newline, a pasted line).
  for (const std::string& padded : {good + "\n", "  " + good + "\r\n"}) {
    // Surrounding white space is trimmed, and text() returns the trimmed form rather than the
    // input.
    auto key = NoteVerifier::parse(padded);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key->text(), good);
  }
  for (const auto& c : verifiers) {
    auto got = NoteVerifier::parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_FALSE(got.error().message.empty()) << c.name;
  }
  const struct {
    const char* name;
    std::string text;
  } signers[] = {
      {"a verifier key", good},
      {"wrong hash", "PRIVATE+KEY+example.com/log+34eb8d24+AedGL+e/D8Z3ToQ6Smlry2WWHPOFXaPDfmqJ+pLZeODS"},
      {"other name", "PRIVATE+KEY+example.com/lag+34eb8d25+AedGL+e/D8Z3ToQ6Smlry2WWHPOFXaPDfmqJ+pLZeODS"},
      {"seed cut short", "PRIVATE+KEY+example.com/log+34eb8d25+AedGL+e/D8Z3ToQ6Smlry2WWHPOFXaPDfmqJ+pLZe"},
      {"lower-case lead", "private+key+example.com/log+34eb8d25+AedGL+e/D8Z3ToQ6Smlry2WWHPOFXaPDfmqJ+pLZeODS"},
  };
  for (const auto& c : signers) EXPECT_FALSE(NoteSigner::parse(c.text).has_value()) << c.name;
  // generate_key refuses an empty name and names with a space or a plus; the plus separates the
  // fields of a key text.
  EXPECT_FALSE(generate_key("two words").has_value());
  EXPECT_FALSE(generate_key("a+b").has_value());
  EXPECT_FALSE(generate_key("").has_value());
}

TEST(Notes, MalformedNotesAreRefusedNeverCrash) {
  const std::string text = "example.com/log\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n";
  const std::string sig = "\u2014 example.com/log NOuNJSr8fOwNRz2GGYwN3GSGGruxgxZuzFd3vgZ5/1mftbcD9EJFhsWNPBLXH5O6j03cyW8hPeQ2csR9aEDE1ECnSQo=\n";
  std::string many = text + "\n";
  // Together with the blank line, this gives 101 copies of one valid signature line, one more than
  // the case's name allows.
  for (int i = 0; i < 101; ++i) many += sig;
  const struct {
    const char* name;
    std::string note;
  } cases[] = {
      {"empty", ""},
      {"no signature block", text},
      {"no signature", text + "\n"},
      {"signature line without newline", text + "\n" + sig.substr(0, sig.size() - 1)},
      {"hyphen for the em dash", text + "\n- example.com/log NOuNJSr8fOwNRz2GGYwN3GSGGruxgxZuzFd3vgZ5/1mftbcD9EJFhsWNPBLXH5O6j03cyW8hPeQ2csR9aEDE1ECnSQo=\n"},
      {"signature not base64", text + "\n\u2014 example.com/log NOuNJSr8!\n"},
      {"signature too short", text + "\n\u2014 example.com/log AAAA\n"},
      {"no name", text + "\n\u2014  NOuNJSr8fOwNRz2GGYwN3GSGGruxgxZuzFd3vgZ5/1mftbcD9EJFhsWNPBLXH5O6j03cyW8hPeQ2csR9aEDE1ECnSQo=\n"},
      {"control character", "example.com/log\n5\x1b[2J\n\n" + sig},
      {"invalid UTF-8", "example.com/log\xff\n5\n\n" + sig},
      {"more than 100 signatures", many},
  };
  for (const auto& c : cases) {
    auto got = parse_note(c.note);
    ASSERT_FALSE(got.has_value()) << c.name;
    // Beyond failing, each case must carry ErrorCode::Malformed.
    EXPECT_EQ(got.error().code, ErrorCode::Malformed) << c.name;
  }
}

TEST(Notes, UnknownSignersArePassedOverAndABadKnownOneRefuses) {
  auto log = NoteVerifier::parse(kGoVerifier);
  auto other = generate_key("other.example/w");
  auto other_signer = NoteSigner::parse(other->signer);
  auto other_verifier = NoteVerifier::parse(other->verifier);
  auto note = parse_note(kGoNote);
  // The new signer's line follows the log's, so signature 0 is the log's and signature 1 is the
  // cosigner's.
  auto cosigned = add_signature(*note, *other_signer);
  ASSERT_TRUE(cosigned.has_value());
  ASSERT_EQ(cosigned->signatures.size(), 2u);

  const NoteVerifier* only_log[] = {&*log};
  // The result lists positions in the note's signature list of lines made by a listed verifier;
  // lines by unlisted keys are passed over, not refused.
  EXPECT_EQ(*verified_signers(*cosigned, only_log), std::vector<size_t>{0});
  const NoteVerifier* both[] = {&*log, &*other_verifier};
  EXPECT_EQ(*verified_signers(*cosigned, both), (std::vector<size_t>{0, 1}));
  const NoteVerifier* neither[] = {&*other_verifier};
  // With no verifier matching the only signature, the result is an empty list, not an error.
  EXPECT_EQ(*verified_signers(*note, neither), std::vector<size_t>{});

  // Signing again by the same key replaces its line rather than adding one.
  EXPECT_EQ(add_signature(*cosigned, *other_signer)->signatures.size(), 2u);

  Note forged = *note;
  forged.text[17] = '6';  // the size 5 becomes 6 under the same signature
  auto refused = verified_signers(forged, only_log);
  ASSERT_FALSE(refused.has_value());
  // A known key whose signature fails turns the whole call into an error naming that key, unlike
  // the unknown signer passed over above.
  EXPECT_EQ(refused.error().message, "the signature of example.com/log does not verify");
}

TEST(Checkpoints, TextRoundTripsAndMalformedTextsAreRefused) {
  // Fields in order are origin, size, root and extension lines; the extension line must survive
  // checkpoint_text so the parse compares equal.
  Checkpoint c{"example.com/log", 5, {}, {"extension line"}};
  c.root.fill(7);
  EXPECT_EQ(*parse_checkpoint(checkpoint_text(c)), c);
  const char* bad[] = {
      "",
      "example.com/log\n5\n",
      "example.com/log\n05\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n",
      "example.com/log\n-5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n",
      "example.com/log\n18446744073709551616\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n",
      "example.com/log\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPC==\n",
      "example.com/log\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=",
      "example.com/log\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n\nmore\n",
      "\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n",
  };
  // Refused in turn: a missing root, a leading zero, a sign, a size of 2^64, a short root, no
  // final newline, text after a blank line, and an empty origin.
  for (const char* text : bad) EXPECT_FALSE(parse_checkpoint(text).has_value()) << text;
}

TEST(Checkpoints, OpeningChecksKeyOriginAndWitnesses) {
  auto log = NoteVerifier::parse(kGoVerifier);
  auto log_signer = NoteSigner::parse(kGoSigner);
  auto w1 = generate_key("w1.example");
  auto w2 = generate_key("w2.example");
  auto w1s = NoteSigner::parse(w1->signer);
  auto w1v = NoteVerifier::parse(w1->verifier);
  auto w2v = NoteVerifier::parse(w2->verifier);
  // The Go note cosigned by w1, so it carries the log's line and one witness line.
  const std::string cosigned = serialize_note(*add_signature(*parse_note(kGoNote), *w1s));
  auto other_log = NoteSigner::parse(generate_key("example.com/log")->signer);
  Checkpoint other_origin{"example.org/log", 5, {}, {}};
  // Signed by the real log key but for another origin, so only the origin check can refuse it.
  const std::string for_other_origin = *sign_checkpoint(other_origin, *log_signer);
  // A fresh key that reuses the log's name: the name matches, but the signature is not by the
  // trusted log key.
  const std::string by_other_key = *sign_checkpoint(Checkpoint{"example.com/log", 5, {}, {}}, *other_log);

  const NoteVerifier* both_witnesses[] = {&*w1v, &*w2v};
  // The log's own line must not count as a witness cosignature, as the case giving 0 of 1 checks.
  const NoteVerifier* log_as_witness[] = {&*log};
  const struct {
    const char* name;
    std::string note;
    std::optional<std::string> origin;
    std::span<const NoteVerifier* const> witnesses;
    size_t min_witnesses;
    const char* refusal;  // nullptr: opens
  } cases[] = {
      {"the log's note", std::string(kGoNote), std::nullopt, {}, 0, nullptr},
      {"one of one witness", cosigned, std::nullopt, both_witnesses, 1, nullptr},
      {"one of two witnesses", cosigned, std::nullopt, both_witnesses, 2,
       "the checkpoint has 1 of the 2 witness cosignatures required"},
      {"the log key as a witness", std::string(kGoNote), std::nullopt, log_as_witness, 1,
       "the checkpoint has 0 of the 1 witness cosignatures required"},
      {"another origin", for_other_origin, std::nullopt, {}, 0,
       "the checkpoint is for origin example.org/log, not example.com/log"},
      {"the origin named", for_other_origin, "example.org/log", {}, 0, nullptr},
      {"another key of the same name", by_other_key, std::nullopt, {}, 0,
       "the checkpoint is not signed by the log key example.com/log"},
  };
  for (const auto& c : cases) {
    // TrustedKeys pairs the log verifier with an optional expected origin, the witness verifiers
    // and how many must cosign; with no origin given, the log key's name is expected, as the
    // another-origin refusal shows.
    TrustedKeys trusted{&*log, c.origin, c.witnesses, c.min_witnesses};
    auto got = open_checkpoint(c.note, trusted);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      // Each opened case yields the size 5 read from the checkpoint body.
      EXPECT_EQ(got->size, 5u) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.refusal) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmar::anchor

// What a verifier of checkpoints must never accept, each case a forgery or a miscount that a
// looser check would let through: a note signed by a trusted witness but not by the log, a witness
// counted twice, an origin that only begins or ends like the expected one, a signature line that
// holds a key hash and no signature.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/anchor/checkpoint.h"
#include "core/anchor/note.h"

namespace quillmar::anchor {
namespace {

// Checks that open_checkpoint refuses a note without the log's own signature, counts a witness key
// once however often it is listed, and matches origins exactly. It also checks that parse_note
// rejects a signature line too short to hold a signature after the key hash. Keys builds the
// signers, verifiers and checkpoint text that every test shares. Each test runs a table of cases
// through open_checkpoint or parse_note and checks both the outcome and the exact error message.
constexpr std::string_view kLogName = "example.com/log";

struct Keys {
  // Each Keys object generates fresh keys, and members are initialized in declaration order, so
  // each verifier can parse the text of a signer declared above it.
  NoteSigner log_signer = *NoteSigner::parse(generate_key(kLogName)->signer);
  NoteVerifier log = *NoteVerifier::parse(log_signer.verifier_text());
  NoteSigner w1_signer = *NoteSigner::parse(generate_key("w1.example")->signer);
  NoteVerifier w1 = *NoteVerifier::parse(w1_signer.verifier_text());
  // This is a second, separate verifier object parsed from the same text, so a test can list one
  // key twice without repeating a pointer.
  NoteVerifier w1_again = *NoteVerifier::parse(w1_signer.verifier_text());
  // Only the verifier is kept, so w2 never cosigns any note and is the silent witness in the
  // tables.
  NoteVerifier w2 = *NoteVerifier::parse(generate_key("w2.example")->verifier);
  // A trusted witness whose key has the log's name (another key).
  NoteSigner w3_signer = *NoteSigner::parse(generate_key(kLogName)->signer);
  NoteVerifier w3 = *NoteVerifier::parse(w3_signer.verifier_text());

  std::string text(std::string_view origin = kLogName) const {
    // Only the origin varies; the other fields stay fixed, so two notes differ only in origin and
    // signatures.
    return checkpoint_text(Checkpoint{std::string(origin), 5, {}, {}});
  }
  // Signatures are added in the listed order, each one applied to the note the previous call
  // returned. An empty list gives a note with no signatures.
  std::string signed_by(const std::string& text, std::initializer_list<const NoteSigner*> signers) const {
    Note note{text, {}};
    for (const NoteSigner* s : signers) note = *add_signature(std::move(note), *s);
    return serialize_note(note);
  }
};

TEST(CheckpointTrust, ATrustedWitnessAloneNeverStandsForTheLog) {
  const Keys s;
  const NoteVerifier* both[] = {&s.w1, &s.w2};
  const NoteVerifier* w3_only[] = {&s.w3};
  const struct {
    const char* name;
    std::string note;
    std::span<const NoteVerifier* const> witnesses;
    size_t min_witnesses;
  } forged[] = {
      {"a trusted witness alone", s.signed_by(s.text(), {&s.w1_signer}), both, 0},
      {"a trusted witness alone, one cosignature required", s.signed_by(s.text(), {&s.w1_signer}), both, 1},
      {"a trusted witness of the log's name alone", s.signed_by(s.text(), {&s.w3_signer}), w3_only, 1},
  };
  for (const auto& c : forged) {
    // The trusted log key is always s.log, and none of these notes carries its signature. w3 has
    // the log's name but a different key, so a name match alone must not pass as the log's
    // signature.
    auto got = open_checkpoint(c.note, TrustedKeys{&s.log, std::nullopt, c.witnesses, c.min_witnesses});
    ASSERT_FALSE(got.has_value()) << c.name;
    // The message is the same even when min_witnesses is 0, so the log signature is required
    // whatever the witness rule.
    EXPECT_EQ(got.error().message, "the checkpoint is not signed by the log key example.com/log") << c.name;
  }
  // The same notes with the log's signature added open.
  auto genuine = open_checkpoint(s.signed_by(s.text(), {&s.log_signer, &s.w1_signer}),
                                 TrustedKeys{&s.log, std::nullopt, both, 1});
  // Adding the log's signature to the same kind of note makes it open, which shows the failures
  // above come only from the missing log signature.
  EXPECT_TRUE(genuine.has_value()) << genuine.error().message;
}

TEST(CheckpointTrust, AWitnessGivenTwiceCountsOnce) {
  const Keys s;
  // Only w1 cosigns, so at most one witness can count, however many verifiers for its key are
  // listed.
  const std::string cosigned = s.signed_by(s.text(), {&s.log_signer, &s.w1_signer});
  const NoteVerifier* same_twice[] = {&s.w1, &s.w1};
  const NoteVerifier* two_copies[] = {&s.w1, &s.w1_again};
  const NoteVerifier* with_another[] = {&s.w1, &s.w1_again, &s.w2};
  const struct {
    const char* name;
    std::span<const NoteVerifier* const> witnesses;
    size_t min_witnesses;
    bool opens;
  } cases[] = {
      {"the same key twice, two required", same_twice, 2, false},
      {"two copies of the key, two required", two_copies, 2, false},
      {"two copies and a silent witness, two required", with_another, 2, false},
      {"two copies, one required", two_copies, 1, true},
  };
  for (const auto& c : cases) {
    auto got = open_checkpoint(cosigned, TrustedKeys{&s.log, std::nullopt, c.witnesses, c.min_witnesses});
    ASSERT_EQ(got.has_value(), c.opens) << c.name;
    if (!c.opens) {
      // The message reports 1 of 2 in every failing case: two entries for w1's key count once, and
      // w2 signed nothing.
      EXPECT_EQ(got.error().message, "the checkpoint has 1 of the 2 witness cosignatures required") << c.name;
    }
  }
}

TEST(CheckpointTrust, AnOriginMustEqualTheExpectedOneNotShareItsStart) {
  const Keys s;
  const struct {
    const char* name;
    std::string note_origin;
    std::optional<std::string> expected;  // the log key's name when absent
    bool opens;
  } cases[] = {
      {"the log's name", std::string(kLogName), std::nullopt, true},
      {"an origin extending the log's name", "example.com/log/x", std::nullopt, false},
      {"an origin the log's name extends", "example.com/lo", std::nullopt, false},
      {"the log's name, a longer origin expected", std::string(kLogName), "example.com/log/x", false},
      {"the log's name, a shorter origin expected", std::string(kLogName), "example.com/lo", false},
      {"the origin expected", "example.com/log/x", "example.com/log/x", true},
  };
  for (const auto& c : cases) {
    // The note has only the log's signature and no witnesses are required, so the origin check
    // alone decides the result.
    auto got = open_checkpoint(s.signed_by(s.text(c.note_origin), {&s.log_signer}),
                               TrustedKeys{&s.log, c.expected, {}, 0});
    ASSERT_EQ(got.has_value(), c.opens) << c.name;
    if (!c.opens) {
      // The message gives the note's origin first, then the expected one, falling back to kLogName
      // when none is given.
      EXPECT_EQ(got.error().message, "the checkpoint is for origin " + c.note_origin + ", not " +
                                         c.expected.value_or(std::string(kLogName)))
          << c.name;
    }
  }
}

TEST(NoteSignatureLines, AKeyHashWithoutASignatureIsNoSignatureLine) {
  const std::string text = "example.com/log\n5\nheIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=\n\n";
  const struct {
    const char* name;
    const char* base64;
    bool parses;
  } cases[] = {
      {"3 bytes", "AAAA", false},
      {"a 4-byte key hash alone", "AAAAAA==", false},
      {"a key hash and 1 byte", "AAAAAAA=", true},
      {"a key hash and 64 bytes",
       "NOuNJSr8fOwNRz2GGYwN3GSGGruxgxZuzFd3vgZ5/1mftbcD9EJFhsWNPBLXH5O6j03cyW8hPeQ2csR9aEDE1ECnSQo=", true},
  };
  for (const auto& c : cases) {
    // A signature line is an em dash, the key name and a base64 payload. "AAAAAAA=" decodes to 5
    // bytes: a 4-byte key hash and 1 byte of signature, the shortest line that parses.
    auto got = parse_note(text + "\u2014 example.com/log " + c.base64 + "\n");
    ASSERT_EQ(got.has_value(), c.parses) << c.name;
    if (!c.parses) {
      // A single malformed signature line makes the whole parse fail with code Malformed.
      EXPECT_EQ(got.error().code, ErrorCode::Malformed) << c.name;
      EXPECT_EQ(got.error().message, "a signature line of the note is malformed") << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmar::anchor

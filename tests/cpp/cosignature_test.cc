/*
 * Checks witness cosignatures of checkpoint notes. A cosignature key (type 0x04) signs a message
 * built from the note text and a timestamp, and its signature is an 8-byte timestamp followed by a
 * plain Ed25519 signature. The document's example is parsed first, then generated keys have their
 * hash and encoding checked against SHA-256 and base64 by hand. Signing runs through
 * add_signature, verify and verified_signers, and altered copies are refused. Finally, cosign and
 * open_checkpoint run on a real checkpoint with a timestamped and a plain witness, including the
 * refusals when a witness key is used as a log key.
 */
#include "core/anchor/cosignature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/anchor/checkpoint.h"
#include "core/anchor/note.h"
#include "core/anchor/witness.h"
#include "core/crypto/digest.h"
#include "temp_dir.h"

namespace quillmar::anchor {
namespace {

// The example of the cosignature document: a checkpoint, its cosignature line, and the message
// that line signs.
constexpr std::string_view kDocCheckpoint =
    "example.com/behind-the-sofa\n20852163\nCsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=\n";
constexpr std::string_view kDocNote =
    "example.com/behind-the-sofa\n20852163\nCsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=\n\n"
    "\u2014 example.com/behind-the-sofa Az3grlgtzPICa5OS8npVmf1Myq/5IZniMp+ZJurmRDeOoRDe4URYN7u5/Zhcyv2q1gGzGku9nTo+zyWE+xeMcTOAYQ8=\n"
    "\u2014 witness.example.com/w1 jWbPPwAAAABkGFDLEZMHwSRaJNiIDoe9DYn/zXcrtPHeolMI5OWXEhZCB9dlrDJsX3b2oyin1nPZqhf5nNo0xUe+mbIUBkBIfZ+qnA==\n";
constexpr std::string_view kDocMessage =
    "cosignature/v1\ntime 1679315147\nexample.com/behind-the-sofa\n20852163\nCsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=\n";

// Views a string's bytes as uint8_t without copying, for the crypto calls.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Cosignature, TheDocumentsExampleReadsAsItsMessageSays) {
  // The example note holds the log's own signature line and one witness line, parsed in that
  // order.
  auto note = parse_note(kDocNote);
  ASSERT_TRUE(note.has_value()) << note.error().message;
  EXPECT_EQ(note->text, kDocCheckpoint);
  ASSERT_EQ(note->signatures.size(), 2u);
  const NoteSignature& cosig = note->signatures[1];
  EXPECT_EQ(cosig.name, "witness.example.com/w1");
  EXPECT_EQ(cosig.hash, 0x8d66cf3fu);
  ASSERT_EQ(cosig.signature.size(), kCosignatureBytes);  // the line's 76 bytes, less the key hash
  // The timestamp is carried inside the signature bytes. Rebuilding the message from the note text
  // and that timestamp must reproduce the document's message exactly.
  EXPECT_EQ(cosignature_time(cosig.signature), 1679315147u);
  EXPECT_EQ(cosignature_message(note->text, *cosignature_time(cosig.signature)), kDocMessage);
  // The log's own line is a plain Ed25519 signature: 68 bytes.
  EXPECT_EQ(note->signatures[0].signature.size(), 64u);
  // A 64-byte signature has no timestamp part, so cosignature_time returns empty for it.
  EXPECT_FALSE(cosignature_time(note->signatures[0].signature).has_value());
}

TEST(Cosignature, KeysOfType4HashAndEncodeWithTheirType) {
  // Both halves of the generated key must parse, keep type Cosignature and give back the same
  // verifier text.
  auto generated = generate_key("witness.example.com/w1", KeyType::Cosignature);
  ASSERT_TRUE(generated.has_value());
  auto signer = NoteSigner::parse(generated->signer);
  ASSERT_TRUE(signer.has_value()) << signer.error().message;
  auto verifier = NoteVerifier::parse(generated->verifier);
  ASSERT_TRUE(verifier.has_value()) << verifier.error().message;
  EXPECT_EQ(signer->type(), KeyType::Cosignature);
  EXPECT_EQ(verifier->type(), KeyType::Cosignature);
  EXPECT_EQ(signer->verifier_text(), generated->verifier);
  EXPECT_EQ(verifier->text(), generated->verifier);

  // The key hash as the document defines it, from the bytes: SHA-256(name "\n" 0x04 key)[:4].
  std::string hashed = "witness.example.com/w1\n\x04";
  // Appends the 32 public-key bytes after the name, newline and type byte, matching the formula
  // above.
  hashed.append(reinterpret_cast<const char*>(verifier->public_key().data()), 32);
  const Digest32 d = crypto::sha256(hashed);
  // The first four digest bytes, most significant first, form the 32-bit key hash.
  EXPECT_EQ(verifier->hash(), uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3]);
  // The verifier key's bytes: 0x04, then the public key.
  const std::string_view text = generated->verifier;
  // The key's base64 follows the name and the hash (neither holds a '+'; the base64 may).
  auto raw = base64_decode(text.substr(text.find('+', text.find('+') + 1) + 1));
  ASSERT_TRUE(raw && raw->size() == 33);
  EXPECT_EQ((*raw)[0], 0x04);
  EXPECT_EQ(0, std::memcmp(raw->data() + 1, verifier->public_key().data(), 32));
  // The same public key as a plain Ed25519 key is another key: another hash.
  EXPECT_NE(key_hash("witness.example.com/w1", verifier->public_key(), KeyType::Ed25519), verifier->hash());
}

TEST(Cosignature, SignsTheTimestampedMessageAndVerifiesOnlyThat) {
  // The fixed time 1679315147 is the example's time, so the message signed below equals
  // kDocMessage.
  const NoteSigner signer = *NoteSigner::parse(generate_key("witness.example.com/w1", KeyType::Cosignature)->signer);
  const NoteVerifier verifier = *NoteVerifier::parse(signer.verifier_text());
  auto cosigned = add_signature(Note{std::string(kDocCheckpoint), {}}, signer, 1679315147);
  ASSERT_TRUE(cosigned.has_value());
  const NoteSignature& s = cosigned->signatures.at(0);
  ASSERT_EQ(s.signature.size(), kCosignatureBytes);
  ASSERT_EQ(base64_decode(s.encoded)->size(), 76u);
  EXPECT_EQ(cosignature_time(s.signature), 1679315147u);
  // An independent check of the message: libsodium over the document's message, byte for byte.
  EXPECT_TRUE(crypto::verify_ed25519(verifier.public_key(), std::span(s.signature).subspan(8), bytes_of(kDocMessage))
                  .has_value());
  // verify is given the note text, not the message. It rebuilds the message from the timestamp
  // inside the signature.
  EXPECT_TRUE(verifier.verify(kDocCheckpoint, s.signature));
  const NoteVerifier* known[] = {&verifier};
  // verified_signers returns the indices of the note's signatures that a known key verifies; here
  // that is only index 0.
  EXPECT_EQ(*verified_signers(*cosigned, known), std::vector<size_t>{0});

  // Each entry changes one thing. Byte 7 is the last timestamp byte, byte 40 lies in the Ed25519
  // part, and the length is off by one either way. The last entry passes the bare 64-byte part
  // with the full message, which is refused because it lacks the timestamp.
  const struct {
    const char* name;
    std::vector<uint8_t> signature;
    std::string text;
  } refused[] = {
      {"another time", [&] { auto b = s.signature; b[7] ^= 1; return b; }(), std::string(kDocCheckpoint)},
      {"another text", s.signature, std::string(kDocCheckpoint) + "an extension\n"},
      {"the signature altered", [&] { auto b = s.signature; b[40] ^= 1; return b; }(), std::string(kDocCheckpoint)},
      {"one byte short", std::vector<uint8_t>(s.signature.begin(), s.signature.end() - 1), std::string(kDocCheckpoint)},
      {"one byte long", [&] { auto b = s.signature; b.push_back(0); return b; }(), std::string(kDocCheckpoint)},
      {"the plain signature alone", std::vector<uint8_t>(s.signature.begin() + 8, s.signature.end()),
       std::string(kDocMessage)},
  };
  for (const auto& c : refused) EXPECT_FALSE(verifier.verify(c.text, c.signature)) << c.name;

  // A timestamp beyond 2^63 - 1 is no cosignature, even one signed over its message.
  EXPECT_EQ(cosignature_time(make_cosignature(*crypto::SigningKey::from_seed(std::vector<uint8_t>(32, 1)), "t\n",
                                              kMaxCosignatureTime)),
            kMaxCosignatureTime);
  // Only the top bit of the first timestamp byte is set, so the timestamp is 2^63, one past
  // kMaxCosignatureTime, and it reads as no cosignature.
  std::vector<uint8_t> beyond(kCosignatureBytes, 0);
  beyond[0] = 0x80;
  EXPECT_FALSE(cosignature_time(beyond).has_value());
}

TEST(Cosignature, WitnessesOfEitherTypeCosignAndCountAndAWitnessKeySignsNoCheckpoint) {
  // Each cosign call below is given its own state directory inside this temporary one.
  testing::TempDir dir;
  const NoteSigner log = *NoteSigner::parse(generate_key("log.example")->signer);
  const NoteVerifier log_key = *NoteVerifier::parse(log.verifier_text());
  const NoteSigner timestamped = *NoteSigner::parse(generate_key("w4.example", KeyType::Cosignature)->signer);
  const NoteSigner plain = *NoteSigner::parse(generate_key("w1.example")->signer);
  const NoteVerifier timestamped_key = *NoteVerifier::parse(timestamped.verifier_text());
  const NoteVerifier plain_key = *NoteVerifier::parse(plain.verifier_text());
  const Checkpoint checkpoint{"log.example", 3, {}, {}};
  const std::string note = *sign_checkpoint(checkpoint, log);

  // The timestamped witness cosigns first and the plain witness second. The note then carries the
  // log's, the timestamped and the plain signatures, in that order.
  auto once = cosign(dir.path() / "s4", CosignRequest{note, &log_key, &timestamped, nullptr});
  ASSERT_TRUE(once.has_value()) << once.error().message;
  auto twice = cosign(dir.path() / "s1", CosignRequest{*once, &log_key, &plain, nullptr});
  ASSERT_TRUE(twice.has_value()) << twice.error().message;
  const auto sigs = parse_note(*twice)->signatures;
  ASSERT_EQ(sigs.size(), 3u);
  EXPECT_EQ(sigs[1].signature.size(), kCosignatureBytes);
  EXPECT_EQ(sigs[2].signature.size(), 64u);  // the plain witness signs as it always did
  const uint64_t now = cosignature_now();
  EXPECT_LE(*cosignature_time(sigs[1].signature), now);
  // The timestamp must fall within the 60 seconds before now, since cosign stamps the current
  // time.
  EXPECT_GE(*cosignature_time(sigs[1].signature) + 60, now);

  const NoteVerifier* both[] = {&timestamped_key, &plain_key};
  // The members are the log key, an unset second member, the witness keys and the number of
  // cosignatures required; signatures of both witness types count toward 2.
  EXPECT_TRUE(open_checkpoint(*twice, TrustedKeys{&log_key, std::nullopt, both, 2}).has_value());
  const NoteVerifier* only_timestamped[] = {&timestamped_key};
  EXPECT_TRUE(open_checkpoint(*once, TrustedKeys{&log_key, std::nullopt, only_timestamped, 1}).has_value());
  // The cosignature key's public key as a plain key: its hash differs, so it counts for nothing.
  const NoteVerifier as_plain = *NoteVerifier::from_public_key("w4.example", timestamped_key.public_key());
  const NoteVerifier* wrong_type[] = {&as_plain};
  auto uncounted = open_checkpoint(*once, TrustedKeys{&log_key, std::nullopt, wrong_type, 1});
  ASSERT_FALSE(uncounted.has_value());
  EXPECT_EQ(uncounted.error().message, "the checkpoint has 0 of the 1 witness cosignatures required");

  // A witness key signs no checkpoint, and is no log key.
  auto signed_by_witness = sign_checkpoint(checkpoint, timestamped);
  ASSERT_FALSE(signed_by_witness.has_value());
  EXPECT_EQ(signed_by_witness.error().message,
            "the key w4.example is a witness's cosignature key: it cosigns checkpoints, it signs none");
  auto as_log = open_checkpoint(*once, TrustedKeys{&timestamped_key, std::nullopt, {}, 0});
  ASSERT_FALSE(as_log.has_value());
  EXPECT_EQ(as_log.error().message,
            "the log key w4.example is a witness's cosignature key (type 0x04), not a log's key");
}

}  // namespace
}  // namespace quillmar::anchor

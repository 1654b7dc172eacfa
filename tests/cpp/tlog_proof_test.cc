/*
 * Checks that tlog proofs parse into extra data, index, hashes and checkpoint note, and print back
 * to the same text. The published example must print back byte for byte, and a proof with no extra
 * and no hashes must parse back equal to itself. Each malformed input must be refused with its own
 * message.
 */
#include "core/anchor/tlog_proof.h"

#include <gtest/gtest.h>

#include <string>

#include "core/anchor/note.h"

namespace quillmar::anchor {
namespace {

// The example of the tlog-proof document (its signature lines cut short there; the proof's own
// form does not look inside the note).
constexpr std::string_view kDocProof =
    "c2sp.org/tlog-proof@v1\n"
    "extra YWdlLXYxLjIuMS1kYXJ3aW4tYXJtNjQudGFyLmd6kYXJ3aW4tYXJ\n"
    "index 73894\n"
    "gSKyXoYZUgZ6jduWYrkDOARinOMGJveXjgMkBTcdPlQ=\n"
    "B95lDa8R83lS8n0eG+o0buTxRKQTYFi//1U8anccXmA=\n"
    "EKNzoDWG8LGC0Yp9o+sv3qllpMP9uHQ9B20KNL+Q1zs=\n"
    "RoopEkOdqkYqMB4MJXrbt/hMjOxsVn0IrWjpz1ZMMes=\n"
    "AHCioX9nLjsrse6YhjRRmk1WUEirVOLLRoOQ6vfO5vk=\n"
    "\n"
    "example.com/fancylog\n"
    "109482\n"
    "sFodV/vSp5O8n9a8QpW6PRY97tfOSW5bsc2Xl/EQi08=\n"
    "\n"
    "\u2014 example.com/fancylog hI2DJw[...]1roloI=\n"
    "\u2014 witness1.example mJirIklj[...]qY9v2B/5bg==\n";

TEST(TlogProof, TheDocumentsExampleReadsAndIsWrittenBackByteForByte) {
  auto proof = parse_tlog_proof(kDocProof);
  ASSERT_TRUE(proof.has_value()) << proof.error().message;
  ASSERT_TRUE(proof->extra.has_value());
  // Only the first 20 decoded bytes are compared, enough to show that the extra line was
  // base64-decoded rather than kept as text.
  EXPECT_EQ(std::string(proof->extra->begin(), proof->extra->begin() + 20), "age-v1.2.1-darwin-ar");
  EXPECT_EQ(proof->index, 73894u);
  ASSERT_EQ(proof->hashes.size(), 5u);
  EXPECT_EQ(base64_encode(proof->hashes[4]), "AHCioX9nLjsrse6YhjRRmk1WUEirVOLLRoOQ6vfO5vk=");
  // The checkpoint is kept as the raw note after the empty line, origin and size first; its
  // signatures are not looked into, so the shortened signature lines still parse.
  EXPECT_TRUE(proof->checkpoint.starts_with("example.com/fancylog\n109482\n"));
  EXPECT_EQ(tlog_proof_text(*proof), kDocProof);
}

TEST(TlogProof, WithoutExtraOrHashesAndMalformedOnes) {
  // With no extra, index 0 and no hashes, the printed text has no extra line, and the empty line
  // follows the index line directly.
  const TlogProof bare{std::nullopt, 0, {}, "log\n1\nAAAA\n\n\u2014 log AAAAAAA=\n"};
  EXPECT_EQ(tlog_proof_text(bare), "c2sp.org/tlog-proof@v1\nindex 0\n\nlog\n1\nAAAA\n\n\u2014 log AAAAAAA=\n");
  EXPECT_EQ(*parse_tlog_proof(tlog_proof_text(bare)), bare);
  const std::string note = "log\n1\nAAAA\n\n\u2014 log AAAAAAA=\n";
  const std::string hash = "gSKyXoYZUgZ6jduWYrkDOARinOMGJveXjgMkBTcdPlQ=\n";
  std::string too_many = "c2sp.org/tlog-proof@v1\nindex 1\n";
  // 65 copies of one valid hash, one more than the 64 allowed, so only the count can be at fault.
  for (int i = 0; i < 65; ++i) too_many += hash;
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"another header", "c2sp.org/tlog-proof@v2\nindex 0\n\n" + note, "the first line is not c2sp.org/tlog-proof@v1"},
      {"no index", "c2sp.org/tlog-proof@v1\n" + hash + "\n" + note, "no index line"},
      {"a leading zero", "c2sp.org/tlog-proof@v1\nindex 01\n\n" + note, "the index 01 is not a decimal"},
      {"a negative index", "c2sp.org/tlog-proof@v1\nindex -1\n\n" + note, "the index -1 is not a decimal"},
      {"extra not base64", "c2sp.org/tlog-proof@v1\nextra *\nindex 0\n\n" + note, "the extra data is not base64"},
      {"a short hash", "c2sp.org/tlog-proof@v1\nindex 0\nAAAA\n\n" + note, "hash 0 is not 32 bytes in base64"},
      {"65 hashes", too_many + "\n" + note, "the proof has more than 64 hashes"},
      {"no empty line", "c2sp.org/tlog-proof@v1\nindex 0\n" + hash, "no empty line before the checkpoint"},
      {"no checkpoint", "c2sp.org/tlog-proof@v1\nindex 0\n\n", "no checkpoint after the empty line"},
  };
  // Only the fixed message prefix is compared, so the parser may append details after it.
  for (const auto& c : cases) {
    auto got = parse_tlog_proof(c.text);
    ASSERT_FALSE(got.has_value()) << c.name;
    const std::string want = std::string("not a tlog proof: ") + c.message;
    EXPECT_EQ(got.error().message.substr(0, want.size()), want) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::anchor

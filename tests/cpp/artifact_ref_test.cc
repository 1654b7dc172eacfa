/*
 * Tests artifact references through table-driven cases. is_valid applies the scheme and digest
 * rules, and is_valid_list applies canonical order. Parsing works from a "scheme:digest[:name]"
 * string or from separate fields. parse_artifacts turns a mixed sequence into a sorted list with
 * no repeats, or returns the first error it meets. Each Case carries a fault text that is streamed
 * when an expectation fails, so it says what a wrong answer would mean.
 */
#include "core/source/artifact_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::source {
namespace {

// Both constants repeat one character, so order tests can rely on byte order: hex(40) starts with
// '0', which sorts before kHex40's 'a'.
const std::string kHex40 = std::string(40, 'a');
const std::string kHex64 = std::string(64, '0');

// Cycles through the sixteen lowercase digits, so hex(40) is
// "0123456789abcdef0123456789abcdef01234567". An even length n gives an n/2-byte digest.
std::string hex(size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) s.push_back("0123456789abcdef"[i % 16]);
  return s;
}

// Leaving name out gives an absent name, which the tests keep apart from an empty one.
ArtifactRef ref(std::string scheme, std::string digest, std::optional<std::string> name = std::nullopt) {
  return ArtifactRef{std::move(scheme), std::move(digest), std::move(name)};
}

TEST(ArtifactValidity, Table) {
  struct Case {
    std::string scheme;
    std::string digest;
    bool valid;
    const char* fault;  // what a wrong answer would mean
  };
  // The cases pin the lengths: git-tree-sha1 accepts only 40 characters, and each other listed
  // scheme accepts only 64. Any other scheme matching the pattern accepts an even count from 40 to
  // 128 characters (20 to 64 bytes), so 38, 41 and 130 fail. A name that only starts with a listed
  // scheme, such as git-tree-sha1x, falls under the free rule.
  const Case cases[] = {
      {"git-tree-sha1", hex(40), true, "the sha1 tree length refused"},
      {"git-tree-sha1", hex(64), false, "a table scheme taking another length"},
      {"git-tree-sha1", std::string(40, 'A'), false, "upper-case hex accepted"},
      {"git-tree-sha1", hex(39) + "g", false, "a non-hex character accepted"},
      {"git-tree-sha256", hex(64), true, "the sha256 tree length refused"},
      {"git-tree-sha256", hex(40), false, "sha256 tree with 20 bytes"},
      {"manifest-v1", hex(64), true, "manifest-v1 refused"},
      {"manifest-v1", hex(62), false, "manifest-v1 with 31 bytes"},
      {"git-archive-tar-v1", hex(64), true, "tar archive refused"},
      {"git-archive-tar-v1", hex(128), false, "tar archive with 64 bytes"},
      {"oci-image-manifest", hex(64), true, "oci manifest refused"},
      {"oci-image-manifest", hex(66), false, "oci manifest with 33 bytes"},
      {"sha256-bytes", hex(64), true, "sha256-bytes refused"},
      {"sha256-bytes", hex(40), false, "sha256-bytes with 20 bytes"},
      {"custom.v2-x", hex(40), true, "a free scheme at its shortest refused"},
      {"custom.v2-x", hex(128), true, "a free scheme at its longest refused"},
      {"custom.v2-x", hex(130), false, "a free scheme above 64 bytes"},
      {"custom.v2-x", hex(38), false, "a free scheme below 20 bytes"},
      {"custom.v2-x", hex(41), false, "an odd number of digest characters"},
      {"custom.v2-x", hex(64), true, "a free scheme at 32 bytes refused"},
      {"9lives", hex(40), true, "a scheme starting with a digit refused"},
      {"x", hex(40), true, "a one-character scheme refused"},
      {".git", hex(40), false, "a scheme starting with a dot"},
      {"-git", hex(40), false, "a scheme starting with a hyphen"},
      {"Git-tree-sha1", hex(40), false, "an upper-case scheme"},
      {"git_tree", hex(40), false, "an underscore in a scheme"},
      {"git tree", hex(40), false, "a space in a scheme"},
      {"", hex(40), false, "an empty scheme"},
      {"git-tree-sha1x", hex(40), true, "a scheme only prefixed by a table name is free"},
      {"custom", "", false, "an empty digest"},
      {"sha256-bytes", "", false, "an empty digest for a table scheme"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid(ref(c.scheme, c.digest)), c.valid) << c.fault << ": " << c.scheme << ":" << c.digest;
    // A name never changes validity, whatever it holds.
    EXPECT_EQ(is_valid(ref(c.scheme, c.digest, "Any Name:with/colons")), c.valid) << c.fault;
  }
}

TEST(ArtifactOrder, CanonicalListCheck) {
  const ArtifactRef a = ref("git-tree-sha1", kHex40);
  const ArtifactRef a_empty = ref("git-tree-sha1", kHex40, "");
  const ArtifactRef a_named = ref("git-tree-sha1", kHex40, "b");
  const ArtifactRef b = ref("git-tree-sha1", hex(40));
  const ArtifactRef c = ref("git-tree-sha1x", kHex40);
  const ArtifactRef m = ref("manifest-v1", kHex64);
  // A manifest-v1 digest of 40 characters is invalid by length but sorts after a, so only the
  // validity check can refuse this list.
  const ArtifactRef bad = ref("manifest-v1", kHex40);
  struct Case {
    std::vector<ArtifactRef> list;
    bool valid;
    const char* fault;
  };
  // The cases show scheme deciding before digest ({a, m} passes although kHex64 sorts first).
  // Names order absent, then empty, then others. Each element must be strictly greater than the
  // one before, so any repeat fails.
  const Case cases[] = {
      {{}, true, "the empty list refused"},
      {{a}, true, "a single valid reference refused"},
      {{a, a_empty, a_named}, true, "absent name must sort before the empty name, which sorts before others"},
      {{a_empty, a}, false, "a present name before the absent one accepted"},
      {{b, a}, true, "digests in byte order refused (\"0123..\" sorts before \"aaaa..\")"},
      {{a, b}, false, "digests out of order accepted"},
      {{a, c}, true, "a scheme that is a prefix of another must sort first"},
      {{c, a}, false, "scheme order reversed accepted"},
      {{a, m}, true, "schemes in byte order refused"},
      {{a, a}, false, "a repeated reference accepted"},
      {{a_named, a_named}, false, "a repeated named reference accepted"},
      {{a, bad}, false, "an invalid reference in an ordered list accepted"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_list(c.list), c.valid) << c.fault;
}

TEST(ArtifactParse, StringForms) {
  struct Case {
    std::string entry;
    Result<ArtifactRef> expected;
  };
  // This is appended when the entry splits but its parts fail is_valid. An entry with no colon
  // gets the "(expected scheme:digest[:name])" text instead.
  const std::string invalid_tail =
      ": scheme must match [a-z0-9][a-z0-9.-]* and the digest must be lowercase hex of the scheme's length";
  // The entry splits at its first two colons, and everything after the second is the name, so
  // "a:b" stays whole. A trailing colon gives an empty name rather than an absent one. When the
  // parts are invalid, the message quotes only scheme:digest, dropping the name, as the
  // Sha256-bytes case shows.
  const Case cases[] = {
      {"git-tree-sha1:" + kHex40, ref("git-tree-sha1", kHex40)},
      {"sha256-bytes:" + kHex64 + ":a:b", ref("sha256-bytes", kHex64, "a:b")},  // name keeps its colons
      {"sha256-bytes:" + kHex64 + ":", ref("sha256-bytes", kHex64, "")},        // empty name, not absent
      {"sha256-bytes:" + kHex64 + ":build output", ref("sha256-bytes", kHex64, "build output")},
      {"no colon at all", std::unexpected(Error{ErrorCode::Malformed, "invalid artifact no colon at all (expected scheme:digest[:name])"})},
      {"", std::unexpected(Error{ErrorCode::Malformed, "invalid artifact  (expected scheme:digest[:name])"})},
      {"git-tree-sha1:" + std::string(40, 'A'),
       std::unexpected(Error{ErrorCode::Malformed, "invalid artifact git-tree-sha1:" + std::string(40, 'A') + invalid_tail})},
      {"Sha256-bytes:" + kHex64 + ":n",
       std::unexpected(Error{ErrorCode::Malformed, "invalid artifact Sha256-bytes:" + kHex64 + invalid_tail})},
      {":" + kHex40, std::unexpected(Error{ErrorCode::Malformed, "invalid artifact :" + kHex40 + invalid_tail})},
      {"custom:", std::unexpected(Error{ErrorCode::Malformed, "invalid artifact custom:" + invalid_tail})},
      // What the message repeats of the entry is escaped and cut short.
      {"line\nforged", std::unexpected(Error{ErrorCode::Malformed,
                                              "invalid artifact line\\u000aforged (expected scheme:digest[:name])"})},
      {"x\x1b[2J:ab", std::unexpected(Error{ErrorCode::Malformed, "invalid artifact x\\u001b[2J:ab" + invalid_tail})},
      {"git-tree-sha1:" + std::string(100, 'f'),
       std::unexpected(Error{ErrorCode::Malformed,
                             "invalid artifact git-tree-sha1:" + std::string(64, 'f') + "\xe2\x80\xa6" + invalid_tail})},
  };
  // The entry is streamed on failure so a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(parse_artifact_string(c.entry), c.expected) << c.entry;
}

TEST(ArtifactParse, FieldsForm) {
  struct Case {
    ArtifactFields fields;
    Result<ArtifactRef> expected;
  };
  const std::string digest_with_name = kHex40 + ":n";  // outlives the views below
  // Presence of scheme is checked, then digest. The pair then goes through the same validity check
  // as the string form, and its message comes from invalid_artifact_message.
  const Case cases[] = {
      {{"git-tree-sha1", kHex40, std::nullopt}, ref("git-tree-sha1", kHex40)},
      {{"git-tree-sha1", kHex40, "n"}, ref("git-tree-sha1", kHex40, "n")},
      {{"git-tree-sha1", kHex40, ""}, ref("git-tree-sha1", kHex40, "")},
      // The dictionary form splits nothing: colons in the digest make it invalid.
      {{"git-tree-sha1", digest_with_name, std::nullopt},
       std::unexpected(Error{ErrorCode::Malformed, invalid_artifact_message("git-tree-sha1", digest_with_name)})},
      {{std::nullopt, kHex40, "n"}, std::unexpected(Error{ErrorCode::Malformed, "artifact dict requires scheme"})},
      {{"git-tree-sha1", std::nullopt, "n"}, std::unexpected(Error{ErrorCode::Malformed, "artifact dict requires digest"})},
      // Scheme is asked for before digest.
      {{std::nullopt, std::nullopt, std::nullopt}, std::unexpected(Error{ErrorCode::Malformed, "artifact dict requires scheme"})},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_artifact_fields(c.fields), c.expected);
}

TEST(ArtifactParse, ListsSortDeduplicateAndStopAtTheFirstFailure) {
  const std::string a = "git-tree-sha1:" + kHex40;
  const std::string m = "manifest-v1:" + kHex64;
  const std::string m_named = "manifest-v1:" + kHex64 + ":out";
  const std::string m_empty = "manifest-v1:" + kHex64 + ":";
  // git-tree-sha1 sorts before manifest-v1 by scheme. The three manifest-v1 entries differ only by
  // name: absent, then empty, then "out".
  const std::vector<ArtifactRef> sorted = {ref("git-tree-sha1", kHex40), ref("manifest-v1", kHex64),
                                           ref("manifest-v1", kHex64, ""), ref("manifest-v1", kHex64, "out")};
  struct Case {
    std::vector<ArtifactInput> input;
    Result<std::vector<ArtifactRef>> expected;
    const char* fault;
  };
  // An empty input gives an empty list, not an error. A string and an ArtifactFields naming the
  // same reference count once. Entries are parsed left to right and the first failure is returned,
  // so whichever of the malformed string and the unsupported entry comes first decides the
  // message.
  const Case cases[] = {
      {{}, std::vector<ArtifactRef>{}, "an empty sequence must give an empty list"},
      {{m_named, m_empty, m, a}, sorted, "not sorted into canonical order"},
      {{a, m, m_empty, m_named}, sorted, "input order changed the list"},
      {{a, m, a, ArtifactFields{"git-tree-sha1", kHex40, std::nullopt}, m_named, m_empty, m}, sorted,
       "repeats (across both forms) not removed"},
      {{a, "broken", UnsupportedArtifactEntry{}},
       std::unexpected(Error{ErrorCode::Malformed, malformed_artifact_message("broken")}), "a later failure reported first"},
      {{a, UnsupportedArtifactEntry{}, "broken"},
       std::unexpected(Error{ErrorCode::Malformed, "artifacts entries must be 'scheme:digest[:name]' strings or dicts"}),
       "entries not parsed in order"},
      {{ArtifactFields{std::nullopt, kHex40, std::nullopt}, "broken"},
       std::unexpected(Error{ErrorCode::Malformed, "artifact dict requires scheme"}), "dict failure not reported"},
  };
  for (const Case& c : cases) {
    auto got = parse_artifacts(c.input);
    EXPECT_EQ(got, c.expected) << c.fault;
    // Every successful result must also pass is_valid_list, which ties parse_artifacts to the
    // canonical order check.
    if (got) {
      EXPECT_TRUE(is_valid_list(*got)) << c.fault;
    }
  }
}

}  // namespace
}  // namespace quillmar::source

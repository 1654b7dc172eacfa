/*
 * Checks render_text, which turns a report into lines of text. The report starts with a fixed
 * header: the status, then a reason or a problem if one is set, the spec version, three counters
 * and two hashes. Id blocks follow, each written only when it holds ids, in ascending id order,
 * and then a block for each profile. Each test builds a Report by hand, so the rendering of every
 * field is checked without running validation. Text that comes from a receipt is checked for
 * escaping and for its length cuts. The status names used in text and in JSON are checked last.
 */
#include "core/receipt/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/cpp/test_support.h"

namespace quillmar::receipt {
namespace {

using receipt::ClauseResult;
using receipt::ProfileResult;
using receipt::ProfileStatus;
using testing::filled;

// The expected text of an unset digest: 64 hex digits, every one '0'.
const std::string kZeros(64, '0');
// Builds the lowercase hex of filled(b): the byte's two digits repeated 32 times, so 0xab gives
// "abab…ab", 64 characters. It is built here, so the expected text does not rely on the library's
// hex encoder.
std::string hex_of(uint8_t b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += {digits[b >> 4], digits[b & 15]};
  return s;
}

TEST(ReportText, ProblemReportShowsTheProblemZeroHashesAndNothingElse) {
  Report r;
  r.problem = "unparseable receipt: trailing characters";
  r.status = ReportStatus::Invalid;
  // With a problem set, no reject reason line appears. The other fields show their defaults: an
  // empty spec version and zero counts.
  EXPECT_EQ(render_text(r),
            "status:          INVALID\n"
            "problem:         unparseable receipt: trailing characters\n"
            "spec version:    \n"
            "records:         0\n"
            "checked:         0\n"
            "last time:       0\n"
            "head hash:       " + kZeros + "\n"
            "rules hash:      " + kZeros + "\n");
}

TEST(ReportText, ReplayFailureShowsTheReasonAfterTheStatus) {
  Report r;
  r.spec_version = "0.3";
  r.status = ReportStatus::Invalid;
  r.reason = model::ReasonCode::EvidenceBelowThreshold;
  r.record_count = 12;
  r.checked_records = 6;
  r.last_time = 12;
  r.head_hash = filled(0xab);
  r.rules_hash = filled(0x01);
  // The reject reason line comes directly after the status and shows the reason code's name.
  EXPECT_EQ(render_text(r),
            "status:          INVALID\n"
            "reject reason:   EvidenceBelowThreshold\n"
            "spec version:    0.3\n"
            "records:         12\n"
            "checked:         6\n"
            "last time:       12\n"
            "head hash:       " + hex_of(0xab) + "\n"
            "rules hash:      " + hex_of(0x01) + "\n");
}

TEST(ReportText, TaintAndStandingBlocksInIdOrder) {
  Report r;
  r.spec_version = "0.4";
  r.status = ReportStatus::Tainted;
  // A chained assignment sets all three counters to 40.
  r.record_count = r.checked_records = r.last_time = 40;
  r.head_hash = filled(0xee);
  r.rules_hash = filled(0x10);
  // The ids are given in descending order (0x22 before 0x11, 0x66 before 0x55), and the expected
  // text lists them ascending.
  r.retracted = {filled(0x22), filled(0x11)};
  r.tainted = {filled(0x33)};
  r.standing.compromised = {filled(0x44)};
  r.standing.unsound = {filled(0x66), filled(0x55)};
  // restorations maps an unsound selection to the ids that restore it. Each key line ends with "
  // <- ", and its ids follow indented by four spaces. Keys and ids are both in ascending order.
  r.standing.restorations = {{filled(0x66), {filled(0x88), filled(0x77)}}, {filled(0x55), {filled(0x99)}}};
  // The blocks come in a fixed order: retracted, tainted, standing-compromised, unsound
  // selections, restorations. Each is headed by its count.
  EXPECT_EQ(render_text(r),
            "status:          TAINTED\n"
            "spec version:    0.4\n"
            "records:         40\n"
            "checked:         40\n"
            "last time:       40\n"
            "head hash:       " + hex_of(0xee) + "\n"
            "rules hash:      " + hex_of(0x10) + "\n"
            "retracted (2):\n"
            "  " + hex_of(0x11) + "\n"
            "  " + hex_of(0x22) + "\n"
            "tainted (1):\n"
            "  " + hex_of(0x33) + "\n"
            "standing-compromised (1):\n"
            "  " + hex_of(0x44) + "\n"
            "unsound selections (2):\n"
            "  " + hex_of(0x55) + "\n"
            "  " + hex_of(0x66) + "\n"
            "restorations (2):\n"
            "  " + hex_of(0x55) + " <- \n"
            "    " + hex_of(0x99) + "\n"
            "  " + hex_of(0x66) + " <- \n"
            "    " + hex_of(0x77) + "\n"
            "    " + hex_of(0x88) + "\n");
}

// Only the tainted and restorations blocks hold ids. The three empty blocks must be left out
// entirely, so the two present blocks follow each other directly.
TEST(ReportText, EachStandingBlockOnlyWhenItHoldsSomething) {
  Report r;
  r.status = ReportStatus::Tainted;
  r.tainted = {filled(1)};
  r.standing.restorations = {{filled(2), {filled(3)}}};
  const std::string text = render_text(r);
  EXPECT_EQ(text.find("retracted"), std::string::npos);
  EXPECT_EQ(text.find("standing-compromised"), std::string::npos);
  EXPECT_EQ(text.find("unsound selections"), std::string::npos);
  EXPECT_NE(text.find("tainted (1):\n  " + hex_of(1) + "\nrestorations (1):\n  " + hex_of(2) + " <- \n    " +
                      hex_of(3) + "\n"),
            std::string::npos)
      << text;
}

// Builds an evaluated profile with a fixed hash and a status taken from its clauses: Conformant
// when every clause passed, NonConformant otherwise. std::all_of is true on an empty list, so a
// profile with no clauses counts as Conformant.
ProfileResult evaluated(std::string id, bool declared, std::optional<bool> matches, std::vector<ClauseResult> clauses) {
  ProfileResult p;
  p.id = std::move(id);
  p.declared = declared;
  p.declaration_matches = matches;
  p.hash = filled(0xc0);
  p.clauses = std::move(clauses);
  const bool all = std::all_of(p.clauses.begin(), p.clauses.end(), [](const ClauseResult& c) { return c.passed; });
  p.status = all ? ProfileStatus::Conformant : ProfileStatus::NonConformant;
  return p;
}

TEST(ReportText, ProfileHeadingsClauseLinesAndUnknownProfiles) {
  Report r;
  r.spec_version = "0.4";
  r.status = ReportStatus::Clean;
  // A profile with no evaluation, so no hash and no clauses, renders as UNKNOWN with only its
  // heading line.
  ProfileResult unknown_declared;
  unknown_declared.id = "x-unknown";
  unknown_declared.declared = true;
  ProfileResult unknown_requested;
  // A profile with an empty id that is not declared still gets a heading: "profile : UNKNOWN
  // (required)".
  unknown_requested.id = "";
  r.profiles = {
      evaluated("p-match", true, true, {{"B1", "status Clean", true}, {"B2", "2 registered author role(s)", true}}),
      evaluated("p-mismatch", true, false, {{"B1", "status Clean", true}}),
      unknown_declared,
      evaluated("p-required", false, std::nullopt, {{"S0", "fine", true}, {"S1", "signature not required for Candidate", false}}),
      unknown_requested,
  };
  const std::string text = render_text(r);
  // Keeps everything from the first profile heading on. The header above it is covered by the
  // other tests.
  const std::string profiles = text.substr(text.find("profile "));
  // The parenthesis tells a declared profile from a required one. For a declared profile it also
  // shows the match: true gives "declaration matches", false gives "DECLARATION MISMATCH", and an
  // unknown profile shows neither. The status comes from the clauses alone, so p-mismatch is still
  // CONFORMANT. Passing clauses are marked "ok   " and failing ones "FAIL ", both padded to the
  // same width.
  EXPECT_EQ(profiles,
            "profile p-match: CONFORMANT (declared, declaration matches)\n"
            "  hash:          " + hex_of(0xc0) + "\n"
            "  ok   B1: status Clean\n"
            "  ok   B2: 2 registered author role(s)\n"
            "profile p-mismatch: CONFORMANT (declared, DECLARATION MISMATCH)\n"
            "  hash:          " + hex_of(0xc0) + "\n"
            "  ok   B1: status Clean\n"
            "profile x-unknown: UNKNOWN (declared)\n"
            "profile p-required: NON-CONFORMANT (required)\n"
            "  hash:          " + hex_of(0xc0) + "\n"
            "  ok   S0: fine\n"
            "  FAIL S1: signature not required for Candidate\n"
            "profile : UNKNOWN (required)\n");
}

// Text a receipt supplies is shown escaped and bounded: an escape sequence, a line feed or a
// character that reorders text cannot draw on the terminal or forge a line of the report.
TEST(ReportText, TextFromTheReceiptIsEscapedAndBounded) {
  const std::string esc = "\x1b[2J\x1b[H";  // clears the screen, cursor home
  struct Case {
    std::string_view what;
    // Three fields the receipt supplies and the report displays: the spec version in the header,
    // an id in a profile heading, and a detail in a clause line.
    std::string spec_version, profile_id, detail;
    std::string_view shows;  // a line the text must hold
  };
  const Case cases[] = {
      {"escape sequence in the spec version", esc + "0.4", "p", "d", "spec version:    \\u001b[2J\\u001b[H0.4"},
      {"forged status line in a profile id", "0.4", "p\nstatus:          CLEAN", "d",
       "profile p\\u000astatus:          CLEAN: UNKNOWN (declared)"},
      {"escape sequence in a detail", "0.4", "p", "ok" + esc + "\rstatus: CLEAN",
       "  ok   B1: ok\\u001b[2J\\u001b[H\\u000dstatus: CLEAN"},
      {"right-to-left override in a detail", "0.4", "p", "abc\u202Edef", "  ok   B1: abc\\u202edef"},
      {"a backslash is doubled, so escapes read one way", "0.4\\u001b", "p", "d", "spec version:    0.4\\\\u001b"},
      {"bytes that are not UTF-8", "0.4\xff", "p", "d", "spec version:    0.4\\xff"},
  };
  for (const Case& c : cases) {
    Report r;
    r.spec_version = c.spec_version;
    r.status = ReportStatus::Invalid;
    ProfileResult unknown;
    unknown.id = c.profile_id;
    unknown.declared = true;
    // Two profiles: the unknown one carries the id under test, and "q" carries the detail in its
    // clause B1.
    r.profiles = {unknown, evaluated("q", true, true, {{"B1", c.detail, true}})};
    const std::string text = render_text(r);
    EXPECT_NE(text.find(std::string(c.shows) + "\n"), std::string::npos) << c.what << "\n" << text;
    // One line per field, and nothing a terminal would act on but the line feeds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << c.what << "\n" << text;
    for (char ch : text) {
      const auto b = static_cast<unsigned char>(ch);
      // Any byte below 0x20 other than the line feed fails, and so does DEL (0x7f). Bytes from
      // 0x80 up are allowed, so valid UTF-8 passes this check.
      EXPECT_TRUE(ch == '\n' || (b >= 0x20 && b != 0x7f)) << c.what << ": byte " << int(b);
    }
    // The override character must not appear anywhere in its raw UTF-8 form.
    EXPECT_EQ(text.find("\u202e"), std::string::npos) << c.what;
  }
}

TEST(ReportText, LongTextFromTheReceiptIsCut) {
  Report r;
  // Each field is longer than its cap. The spec version and the profile id are 100 characters and
  // are cut to 64; the detail is 5000 and is cut to 2048. Every cut ends with U+2026.
  r.spec_version = std::string(100, 'v');
  r.status = ReportStatus::Invalid;
  ProfileResult unknown;
  unknown.id = std::string(100, 'p');
  unknown.declared = true;
  r.profiles = {unknown, evaluated("q", true, true, {{"B1", std::string(5000, 'd'), true}})};
  const std::string text = render_text(r);
  EXPECT_NE(text.find("spec version:    " + std::string(64, 'v') + "\u2026\n"), std::string::npos) << text;
  EXPECT_NE(text.find("profile " + std::string(64, 'p') + "\u2026: UNKNOWN"), std::string::npos) << text;
  EXPECT_NE(text.find("  ok   B1: " + std::string(2048, 'd') + "\u2026\n"), std::string::npos);
  // Allows 2048 detail characters plus room for the header, the two cut fields and the hashes. An
  // uncut 5000-character detail would go over this bound.
  EXPECT_LT(text.size(), 2048u + 1000u);
}

// lower_name gives the lowercase status used in text. json::name gives the enumerator's name as
// written in JSON, such as "NonConformant".
TEST(ReportStatus, NamesInEveryForm) {
  EXPECT_EQ(lower_name(ReportStatus::Clean), "clean");
  EXPECT_EQ(lower_name(ReportStatus::Tainted), "tainted");
  EXPECT_EQ(lower_name(ReportStatus::Invalid), "invalid");
  EXPECT_EQ(json::name(ReportStatus::Tainted), "Tainted");
  EXPECT_EQ(json::name(ProfileStatus::NonConformant), "NonConformant");
}

}  // namespace
}  // namespace quillmar::receipt

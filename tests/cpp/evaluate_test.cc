/*
 * Tests how profile results are built, ordered, matched against declarations, rendered as text and
 * failed, on logs built with LogBuilder and checked through validate_log or
 * validation::validate_receipt. Most tests start from one core-conformant log, pass declared
 * ProfileRefs and requested ids, and then look up single results with result_of and clause_of.
 * claim makes the declaration a receipt would carry for an id. The last test goes through the
 * conformance receipts directory and checks that the state replay ends with equals the state
 * rebuilt from the recorded verdicts, and that profiles come out the same from either.
 */
#include "core/profiles/evaluate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/profiles/profile_table.h"
#include "core/verify/replay.h"
#include "tests/cpp/profile_support.h"
#include "tests/cpp/test_support.h"

namespace quillmar::profiles {
namespace {

using receipt::ClauseResult;
using receipt::ProfileResult;
using receipt::ProfileStatus;

using receipt::ProfileRef;
using receipt::Report;
using testing::clause_of;
using testing::LogBuilder;
using testing::result_of;
using testing::validate_log;

// For a known id the ref copies the table's own version and hash, so it declares exactly what is
// evaluated; for an unknown id profile_table gives null and the ref gets version 1 and a
// default-constructed digest.
ProfileRef claim(std::string_view id) {
  const ProfileTable* t = profile_table(id);
  return t ? ProfileRef{std::string(id), t->version, profile_table_hash(*t)} : ProfileRef{std::string(id), 1, Digest32{}};
}

// A clean log that conforms to the core profile.
LogBuilder core_conformant_log() {
  // One chosen candidate on the core-conformant rules: the rendered text of this log shows every
  // core clause ok and B6 counting 1 reported candidate.
  LogBuilder b(testing::core_conformant_rules());
  b.chosen_candidate();
  return b;
}

// Keeps report order and any repeats, so comparing against an expected list checks both the order
// and that no id appears twice.
std::vector<std::string> ids_of(const Report& r) {
  std::vector<std::string> ids;
  for (const ProfileResult& p : r.profiles) ids.push_back(p.id);
  return ids;
}

// Declared ids come first, in declaration order, then each requested id not yet listed, once. In
// the first case core is declared and delivery, core, delivery are requested, giving core then
// delivery with declared flags true, false.
TEST(EvaluateProfiles, DeclaredFirstThenEachRequestedIdOnce) {
  const LogBuilder b = core_conformant_log();
  struct Case {
    std::vector<std::string> declared;
    std::vector<std::string> requested;
    std::vector<std::string> ids;
    std::vector<bool> declared_flags;
  };
  // The last case shows that unknown ids and even an empty id are kept as results rather than
  // dropped, in the order they first appear.
  const Case cases[] = {
      {{"quillmar-core-v1"},
       {"delivery-receipt-v1", "quillmar-core-v1", "delivery-receipt-v1"},
       {"quillmar-core-v1", "delivery-receipt-v1"},
       {true, false}},
      {{}, {"x", "x"}, {"x"}, {false}},
      {{"delivery-receipt-v1", "zeta"}, {}, {"delivery-receipt-v1", "zeta"}, {true, true}},
      {{"zeta"}, {"quillmar-core-signed-v1", "zeta", "", "quillmar-core-v1"},
       {"zeta", "quillmar-core-signed-v1", "", "quillmar-core-v1"}, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<ProfileRef> declared;
    for (const std::string& id : c.declared) declared.push_back(claim(id));
    const Report r = validate_log(b, declared, c.requested);
    EXPECT_EQ(ids_of(r), c.ids);
    // Asserted, not expected, so the index loop below cannot read past either vector.
    ASSERT_EQ(r.profiles.size(), c.declared_flags.size());
    for (size_t i = 0; i < r.profiles.size(); ++i) EXPECT_EQ(r.profiles[i].declared, c.declared_flags[i]) << c.ids[i];
  }
}

// A declaration matches only when its version and hash equal those of the table that is evaluated.
// Version 2, one flipped hash bit, or the signed profile's hash each give a mismatch, which makes
// met() false while status stays Conformant. An unknown id has no table, so the match is nullopt.
TEST(EvaluateProfiles, DeclarationMatchesOnlyTheEvaluatedTable) {
  const LogBuilder b = core_conformant_log();
  ProfileRef exact = claim("quillmar-core-v1");
  ProfileRef version_2 = exact;
  version_2.version = 2;
  ProfileRef other_hash = exact;
  // Flips the lowest bit of the last byte: any one-bit difference must count as a different table.
  other_hash.hash[31] ^= 1;
  ProfileRef signed_hash = exact;
  signed_hash.hash = claim("quillmar-core-signed-v1").hash;
  struct Case {
    const char* what;
    ProfileRef declared;
    std::optional<bool> matches;
    bool met;
    std::string heading;
  };
  const Case cases[] = {
      {"exact", exact, true, true, "profile quillmar-core-v1: CONFORMANT (declared, declaration matches)\n"},
      {"version 2", version_2, false, false, "profile quillmar-core-v1: CONFORMANT (declared, DECLARATION MISMATCH)\n"},
      {"one hash bit", other_hash, false, false, "profile quillmar-core-v1: CONFORMANT (declared, DECLARATION MISMATCH)\n"},
      {"another table's hash", signed_hash, false, false,
       "profile quillmar-core-v1: CONFORMANT (declared, DECLARATION MISMATCH)\n"},
      {"unknown id", {"zeta", 1, Digest32{}}, std::nullopt, false, "profile zeta: UNKNOWN (declared)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(declaration_matches(c.declared), c.matches) << c.what;
    // One declaration and no requested ids, so exactly one result is expected.
    const Report r = validate_log(b, {c.declared}, {});
    ASSERT_EQ(r.profiles.size(), 1u) << c.what;
    const ProfileResult& p = r.profiles[0];
    EXPECT_TRUE(p.declared) << c.what;
    EXPECT_EQ(p.declaration_matches, c.matches) << c.what;
    EXPECT_EQ(p.met(), c.met) << c.what;
    // The heading is searched for rather than compared whole, since hash and clause lines follow
    // it.
    EXPECT_NE(receipt::render_text(r).find(c.heading), std::string::npos) << c.what << "\n" << receipt::render_text(r);
    // A claim never changes the verdict.
    EXPECT_EQ(r.status, receipt::ReportStatus::Clean) << c.what;
  }
}

// With nothing declared, every id from all_profile_ids is still looked up in the report. Clauses
// must follow the table's order, and the status is Conformant exactly when every clause passed.
TEST(EvaluateProfiles, ResultOfAKnownProfileCarriesItsTableHashAndClauses) {
  const LogBuilder b = core_conformant_log();
  const Report r = validate_log(b);
  for (const std::string& id : testing::all_profile_ids()) {
    const ProfileResult p = result_of(r, id);
    // Dereferenced without a check: every id from all_profile_ids is expected to have a table.
    const ProfileTable& table = *profile_table(id);
    EXPECT_EQ(p.hash, profile_table_hash(table)) << id;
    ASSERT_EQ(p.clauses.size(), table.clauses.size()) << id;
    bool all = true;
    for (size_t i = 0; i < p.clauses.size(); ++i) {
      EXPECT_EQ(p.clauses[i].id, table.clauses[i].id) << id;
      all = all && p.clauses[i].passed;
    }
    EXPECT_EQ(p.status, all ? ProfileStatus::Conformant : ProfileStatus::NonConformant) << id;
    EXPECT_FALSE(p.declared) << id;
    EXPECT_EQ(p.declaration_matches, std::nullopt) << id;
  }
}

// Compares everything from the first "profile " heading to the end. The requested unknown id
// "nope" renders as one UNKNOWN (required) line, with no hash or clause lines.
TEST(EvaluateProfiles, TextShowsTheHashAndOneLinePerClause) {
  const LogBuilder b = core_conformant_log();
  const Report r = validate_log(b, {claim("quillmar-core-v1")}, {"nope"});
  const std::string text = receipt::render_text(r);
  const std::string hash = crypto::to_lower_hex(profile_table_hash(*profile_table("quillmar-core-v1")));
  const std::string expected =
      "profile quillmar-core-v1: CONFORMANT (declared, declaration matches)\n"
      "  hash:          " + hash + "\n"
      "  ok   B1: status Clean\n"
      "  ok   B2: 6 registered author role(s)\n"
      "  ok   B3: Candidate=Reported, Evaluation=Reported, Selection=Inferred\n"
      "  ok   B4: max_context_records 100\n"
      "  ok   B5: admin_retraction_actors [admin], reaffirmation_actors []\n"
      "  ok   B6: candidates: 0 manifest-bound, 1 reported\n"
      "profile nope: UNKNOWN (required)\n";
  // Without a heading, find gives npos and substr below would throw.
  ASSERT_NE(text.find("profile "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("profile ")), expected);
}

// Clause S0 of the signed profile and clause D6 of the delivery profile say how the core profile
// was claimed. They pass only when core is Conformant and either undeclared, as the fallback, or
// declared with a matching declaration. A version mismatch fails them even though core itself is
// Conformant.
TEST(EvaluateProfiles, CoreDependencySaysHowTheCoreProfileWasClaimed) {
  const LogBuilder b = core_conformant_log();
  ProfileRef mismatched = claim("quillmar-core-v1");
  mismatched.version = 2;
  LogBuilder weak(testing::test_rules());  // no evidence thresholds: B3 fails
  weak.chosen_candidate();
  struct Case {
    const char* what;
    const LogBuilder& log;
    std::vector<ProfileRef> declared;
    std::string detail;
    bool passed;
  };
  const Case cases[] = {
      {"not declared", b, {}, "quillmar-core-v1: Conformant (not declared; evaluated as the fallback)", true},
      {"declared", b, {claim("quillmar-core-v1")}, "quillmar-core-v1: Conformant (declared, declaration matches)", true},
      {"declared after others", b, {claim("zeta"), claim("quillmar-core-v1")},
       "quillmar-core-v1: Conformant (declared, declaration matches)", true},
      {"declared with another version", b, {mismatched}, "quillmar-core-v1: Conformant (declared, DECLARATION MISMATCH)",
       false},
      {"not conformant", weak, {}, "quillmar-core-v1: NonConformant (not declared; evaluated as the fallback)", false},
      {"not conformant, declared", weak, {claim("quillmar-core-v1")},
       "quillmar-core-v1: NonConformant (declared, declaration matches)", false},
  };
  for (const Case& c : cases) {
    const Report r = validate_log(c.log, c.declared);
    // Both dependent clauses must report the same detail and outcome for each case.
    for (auto [profile, clause] : {std::pair{"quillmar-core-signed-v1", "S0"}, std::pair{"delivery-receipt-v1", "D6"}}) {
      const ClauseResult got = clause_of(r, profile, clause);
      // The delivery profile states the dependency only when there is a claim to evaluate.
      if (got.detail == "no claim to evaluate") continue;
      EXPECT_EQ(got.detail, c.detail) << c.what << " " << clause;
      EXPECT_EQ(got.passed, c.passed) << c.what << " " << clause;
    }
    // The same through the entry point the clauses share.
    auto bytes = testing::receipt_bytes(c.log.records(), c.log.rules(), c.declared);
    auto parsed = receipt::read_receipt(bytes);
    ASSERT_TRUE(parsed);
    const CoreDependency d = evaluate_core_dependency(*parsed, r);
    EXPECT_EQ(d.detail, c.detail) << c.what;
    EXPECT_EQ(d.passed, c.passed) << c.what;
    // In these cases a non-empty declaration list always includes the core profile.
    EXPECT_EQ(d.core.declared, !c.declared.empty()) << c.what;
  }
}

// broken_time_chain makes the receipt Invalid without refusing it. Core fails only B1, because its
// other clauses read the rules; every clause of the other profiles fails with "receipt is
// Invalid".
TEST(EvaluateProfiles, InvalidReceiptFailsTheCoreProfileAndEveryClauseOfTheOthers) {
  const LogBuilder b = core_conformant_log();
  const std::string bytes = testing::receipt_bytes(testing::broken_time_chain(b.records()), b.rules());
  const Report r = validation::validate_receipt(bytes, {}, testing::all_profile_ids());
  ASSERT_EQ(r.status, receipt::ReportStatus::Invalid);
  // No problem is set, so the receipt got as far as replay and profile results exist to inspect.
  ASSERT_FALSE(r.problem);

  const ProfileResult core = result_of(r, "quillmar-core-v1");
  EXPECT_EQ(core.status, ProfileStatus::NonConformant);
  EXPECT_EQ(clause_of(core, "B1").detail, "status Invalid");
  EXPECT_FALSE(clause_of(core, "B1").passed);
  // The other core clauses read only the rules; B6 counts nothing of an Invalid receipt.
  for (const char* id : {"B2", "B3", "B4", "B5"}) EXPECT_TRUE(clause_of(core, id).passed) << id;
  EXPECT_EQ(clause_of(core, "B6").detail, "candidates: 0 manifest-bound, 0 reported");
  EXPECT_TRUE(clause_of(core, "B6").passed);

  for (const char* id : {"quillmar-core-signed-v1", "delivery-receipt-v1"}) {
    const ProfileResult p = result_of(r, id);
    EXPECT_EQ(p.status, ProfileStatus::NonConformant) << id;
    EXPECT_EQ(p.clauses.size(), profile_table(id)->clauses.size()) << id;
    for (const ClauseResult& c : p.clauses) {
      EXPECT_EQ(c.detail, "receipt is Invalid") << id << " " << c.id;
      EXPECT_FALSE(c.passed) << id << " " << c.id;
    }
  }
}

// A report that says Clean about records whose verdicts do not read: the evaluators that need the
// rebuilt state fail every clause instead of guessing.
TEST(EvaluateProfiles, StateThatCannotBeRebuiltFailsEveryClauseThatNeedsIt) {
  // The report is hand-made as Clean and never recomputed, so evaluate_profile must rebuild state
  // from the overwritten record itself. The signed and delivery profiles then fail every clause.
  // Core stays Conformant because its clauses do not use the rebuilt state and B6 counts zero
  // candidates.
  const LogBuilder b = core_conformant_log();
  receipt::Receipt receipt = receipt::export_receipt(b.records(), b.rules());
  const std::string unreadable = R"({"reason":null,"result":"Maybe"})";
  // Replaces that record's data bytes in place; the result field is not a verdict word that can be
  // read back.
  receipt.records[1].data.assign(unreadable.begin(), unreadable.end());
  Report report;
  report.status = receipt::ReportStatus::Clean;

  for (const char* id : {"quillmar-core-signed-v1", "delivery-receipt-v1"}) {
    const ProfileResult p = evaluate_profile(id, receipt, report);
    EXPECT_EQ(p.clauses.size(), profile_table(id)->clauses.size()) << id;
    for (const ClauseResult& c : p.clauses) {
      EXPECT_EQ(c.detail, "state could not be rebuilt") << id << " " << c.id;
      EXPECT_FALSE(c.passed) << id << " " << c.id;
    }
  }
  const ProfileResult core = evaluate_profile("quillmar-core-v1", receipt, report);
  EXPECT_EQ(clause_of(core, "B6").detail, "candidates: 0 manifest-bound, 0 reported");
  EXPECT_EQ(core.status, ProfileStatus::Conformant);
}

// evaluate_profile on one id ignores receipt.profiles, so even a receipt that declares core gives
// an undeclared result with no match value. An unknown or empty id gives Unknown status, no
// clauses, a default hash and met() false.
TEST(EvaluateProfiles, EvaluatingOneIdIsUndeclared) {
  const LogBuilder b = core_conformant_log();
  receipt::Receipt receipt = receipt::export_receipt(b.records(), b.rules());
  receipt.profiles = {claim("quillmar-core-v1")};
  const Report report = validate_log(b);
  for (const char* id : {"quillmar-core-v1", "delivery-receipt-v1"}) {
    const ProfileResult p = evaluate_profile(id, receipt, report);
    EXPECT_EQ(p.id, id);
    EXPECT_FALSE(p.declared) << id;
    EXPECT_EQ(p.declaration_matches, std::nullopt) << id;
    EXPECT_FALSE(p.clauses.empty()) << id;
  }
  for (const char* id : {"", "zeta"}) {
    const ProfileResult p = evaluate_profile(id, receipt, report);
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.status, ProfileStatus::Unknown);
    EXPECT_TRUE(p.clauses.empty());
    EXPECT_EQ(p.hash, Digest32{});
    EXPECT_FALSE(p.met());
  }
}

// Validation hands the profiles the state its replay ended with instead of rebuilding it from the
// recorded verdicts. That is sound only while the two are equal for every receipt that replays, and
// the profiles come out the same either way.
TEST(EvaluateProfiles, ReplayedStateIsTheRebuiltStateOnEveryReceiptThatReplays) {
  namespace fs = std::filesystem;
  // Counted so the final check fails if the directory yields fewer than 50 receipts that replay;
  // otherwise the loop could pass without checking anything.
  size_t replayed_receipts = 0;
  for (const auto& entry : fs::directory_iterator(testing::data_path("conformance/receipts"))) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".receipt.json")) continue;
    auto parsed = receipt::read_receipt(testing::read_file(entry.path()));
    // Receipts that do not read, and those whose replay fails, have no replayed state to compare
    // and are skipped.
    if (!parsed) continue;
    verify::ReplayedLog kept;
    const verify::ReplayOutcome outcome = verify::replay(parsed->records, parsed->rules, kept);
    if (outcome.failed) continue;
    ++replayed_receipts;
    // Rebuilt from the recorded verdicts alone; it must succeed for any receipt that replayed and
    // equal the state replay kept.
    auto rebuilt = verify::derive_state(parsed->records);
    ASSERT_TRUE(rebuilt) << name;
    EXPECT_EQ(kept.state, *rebuilt) << name;

    const Report report = validation::validate_receipt(testing::read_file(entry.path()), {}, testing::all_profile_ids());
    if (report.problem) continue;  // refused before replay: no profiles either way
    // Evaluated from the rebuilt state by evaluate_profiles, and compared against the profiles
    // validation computed from the replayed state.
    const std::vector<ProfileResult> rebuilt_results = evaluate_profiles(*parsed, report, testing::all_profile_ids());
    EXPECT_EQ(report.profiles, rebuilt_results) << name;
  }
  EXPECT_GE(replayed_receipts, 50u);
}

}  // namespace
}  // namespace quillmar::profiles

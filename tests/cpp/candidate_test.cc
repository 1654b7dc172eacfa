// Candidates: source binding, artifacts, parent and the three lineages.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::CandidateBasis;
using model::CandidateData;

// A root candidate changed by `edit`.
Judgement root_with(LogBuilder& b, const std::function<void(CandidateData&)>& edit) {
  // Starts from the default candidate data, which the first case shows is accepted unchanged, so
  // each case's single edit is the only thing that can change the verdict.
  CandidateData d = candidate_data();
  edit(d);
  // Only the judgement of this last record is returned. Anything the builder added earlier is
  // setup, not what the case checks.
  return b.add({.payload = d}).judgement;
}

TEST(CandidateKind, SourceBindingAndArtifacts) {
  using model::GitAlgo;
  // Each case has a name, a builder that seeds the log and returns the judgement under test, the
  // expected judgement name, and optionally an edit to the verifier rules.
  const JudgementCase cases[] = {
      {"sha1 tree of 40 hex digits", [](LogBuilder& b) { return root_with(b, [](auto&) {}); }, "Accept"},
      {"sha256 tree of 64 hex digits",
       [](LogBuilder& b) {
         // Switching to sha256 needs a 64-digit tree. The sha256 cases below show that the
         // algorithm and the tree length are checked against each other.
         return root_with(b, [](CandidateData& d) { d.source.git = {GitAlgo::Sha256, hex_of_length(64, 3), std::nullopt}; });
       },
       "Accept"},
      {"sha1 with a 64-digit tree",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.git.tree = hex_of_length(64, 3); }); },
       "SourceBindingInvalid"},
      {"sha256 with a 40-digit tree",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.git.algo = GitAlgo::Sha256; }); },
       "SourceBindingInvalid"},
      {"upper-case hex digits",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.git.tree = std::string(40, 'A'); }); },
       "SourceBindingInvalid"},
      {"a letter past f",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.git.tree.back() = 'g'; }); },
       "SourceBindingInvalid"},
      {"a commit of the tree's length",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.git.commit = hex_of_length(40, 9); }); },
       "Accept"},
      {"a commit one digit short",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.git.commit = hex_of_length(39, 9); }); },
       "SourceBindingInvalid"},
      {"binding manifest without a manifest hash",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.binding = model::BindingMode::Manifest; }); },
       "SourceBindingInvalid"},
      {"binding reported with a manifest hash",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.source.manifest_hash = filled(8); }); },
       "SourceBindingInvalid"},
      {"manifest-bound", [](LogBuilder& b) { return b.add({.payload = manifest_candidate_data()}).judgement; },
       "Accept"},
      {"artifacts in canonical order",
       [](LogBuilder& b) {
         // In this pair, manifest-v1 listed before sha256-bytes is accepted. The same two entries
         // reversed are rejected in the out-of-order case.
         return root_with(b, [](CandidateData& d) { d.artifacts = {{artifact("manifest-v1"), artifact("sha256-bytes")}}; });
       },
       "Accept"},
      {"an empty artifact list",
       [](LogBuilder& b) { return root_with(b, [](CandidateData& d) { d.artifacts.emplace(); }); }, "Accept"},
      {"artifacts out of order",
       [](LogBuilder& b) {
         return root_with(b, [](CandidateData& d) { d.artifacts = {{artifact("sha256-bytes"), artifact("manifest-v1")}}; });
       },
       "ArtifactRefInvalid"},
      {"an artifact repeated",
       [](LogBuilder& b) {
         // Two identical default artifacts. Duplicates are rejected even though each entry alone
         // is valid.
         return root_with(b, [](CandidateData& d) { d.artifacts = {{artifact(), artifact()}}; });
       },
       "ArtifactRefInvalid"},
      {"an artifact digest of the wrong length for its scheme",
       [](LogBuilder& b) {
         // The digest built by artifact() does not have the length this scheme expects, so the
         // scheme name alone makes the entry invalid.
         return root_with(b, [](CandidateData& d) { d.artifacts = {{artifact("git-tree-sha1")}}; });
       },
       "ArtifactRefInvalid"},
      {"a bad binding is found before bad artifacts",
       [](LogBuilder& b) {
         // Both the source binding and the artifacts are broken here. The expected
         // SourceBindingInvalid shows the binding is checked first.
         return root_with(b, [](CandidateData& d) {
           // A single character cannot match the length of either algorithm's tree.
           d.source.git.tree = "x";
           d.artifacts = {{artifact("Bad")}};
         });
       },
       "SourceBindingInvalid"},
  };
  // Runs every case and compares each returned judgement with its expected name.
  expect_judgements(cases);
}

TEST(CandidateKind, ParentAndLineage) {
  // Covers the root, continuation and derivation lineages: which parent and which Cause refs each
  // one may or must carry.
  const JudgementCase cases[] = {
      {"a root Caused by an accepted request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // A root may have one Cause ref, and it must point to an accepted request.
         return b.add({.payload = candidate_data(), .refs = {cause(req)}}).judgement;
       },
       "Accept"},
      {"a root with two Cause refs",
       [](LogBuilder& b) {
         const Digest32 r1 = b.request();
         const Digest32 r2 = b.request();
         // Each request alone would be a valid cause. Only the count of two makes this fail.
         return b.add({.payload = candidate_data(), .refs = {cause(r1), cause(r2)}}).judgement;
       },
       "LineageInvalid"},
      {"a root with a parent",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // Root basis with a parent is a contradiction, whatever the parent is.
         return b.add({.payload = candidate_data(CandidateBasis::Root, c)}).judgement;
       },
       "LineageInvalid"},
      {"a root Caused by a Candidate",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = candidate_data(), .refs = {cause(c)}}).judgement;
       },
       "LineageInvalid"},
      {"a root Caused by a rejected request",
       [](LogBuilder& b) {
         // The Cause target filled(1) was never added to the log, so this request is rejected. Its
         // id still exists for the candidate to point at.
         const Digest32 rejected = b.add({.payload = request_data(), .refs = {cause(filled(1))}}).id;
         return b.add({.payload = candidate_data(), .refs = {cause(rejected)}}).judgement;
       },
       "LineageInvalid"},
      {"a parent that is not in the log",
       [](LogBuilder& b) {
         // filled(3) names no record in the log, so the parent cannot be resolved rather than
         // being judged for its lineage.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, filled(3))}).judgement;
       },
       "PayloadRefUnresolved"},
      {"a parent that was rejected",
       [](LogBuilder& b) {
         // The parent is rejected because its cause is not in the log.
         const Digest32 rejected = b.add({.payload = candidate_data(), .refs = {cause(filled(1))}}).id;
         // Binds the chosen candidate, its evaluation and the selection that chose it.
         const auto [c, e, s] = b.chosen_candidate();
         // The anchor s is valid, so the only fault is the parent. A rejected record counts as
         // unresolved rather than as a lineage error.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, rejected), .refs = {cause(s)}}).judgement;
       },
       "PayloadRefUnresolved"},
      {"a parent that is a Request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // A request exists in the log but is not a candidate, so it cannot serve as a parent.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, req)}).judgement;
       },
       "PayloadRefUnresolved"},
      {"a continuation of the chosen candidate",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // The valid baseline for continuations: the parent is the chosen candidate, and the
         // single Cause is the selection that chose it.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(s)}}).judgement;
       },
       "Accept"},
      {"a continuation of a considered candidate that was not chosen",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         const Digest32 e = b.evaluation(c1);
         // Considers both candidates but chooses only c1, backed by evaluation e.
         const Digest32 s = b.selection({c1, c2}, {c1}, {e});
         // c2 was considered but not chosen, so this selection cannot anchor a continuation of it.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c2), .refs = {cause(s)}}).judgement;
       },
       "LineageInvalid"},
      {"a continuation of a Selection that chose none",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // The selection considers c and chooses nothing (nullopt), so no continuation can follow
         // from it.
         const Digest32 s = b.accepted({.payload = selection_data({c}, std::nullopt)});
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(s)}}).judgement;
       },
       "LineageInvalid"},
      {"a continuation without a parent",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // Continuation basis with no parent argument, even though a valid anchor is given.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation), .refs = {cause(s)}}).judgement;
       },
       "LineageInvalid"},
      {"a continuation anchored on an Evaluation",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // The anchor must be the selection. An evaluation of the same candidate does not qualify.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(e)}}).judgement;
       },
       "LineageInvalid"},
      {"a continuation with two anchors",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // A second selection that also chooses c, so each anchor alone would be valid. Only
         // having two makes the case fail.
         const Digest32 s2 = b.selection({c}, {c}, {e});
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(s), cause(s2)}})
             .judgement;
       },
       "LineageInvalid"},
      {"a continuation anchored on a tainted Selection, compromise allowed",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // Retracting the evaluation taints the selection that rests on it. Under the default
         // rules a continuation from it is still accepted.
         b.retract(e, kAgent);
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(s)}}).judgement;
       },
       "Accept"},
      {"a continuation anchored on a tainted Selection, compromise refused",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         b.retract(e, kAgent);
         // Identical setup to the previous case. Only the rule reject_compromised_continuation
         // changes the verdict.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(s)}}).judgement;
       },
       "LineageInvalid", [](VerifierRules& r) { r.reject_compromised_continuation = true; }},
      {"a continuation anchored on a retracted Selection, compromise refused",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // Here the selection itself is retracted rather than its evaluation. With the refusing
         // rule it is no longer a usable anchor.
         b.retract(s, kAgent);
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(s)}}).judgement;
       },
       "LineageInvalid", [](VerifierRules& r) { r.reject_compromised_continuation = true; }},
      {"a derivation from a candidate and an evaluation",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         const Digest32 e = b.evaluation(c);
         // A derivation has no parent. Its sources arrive as Cause refs, here a candidate and its
         // evaluation.
         return b.add({.payload = candidate_data(CandidateBasis::Derivation), .refs = {cause(c), cause(e)}}).judgement;
       },
       "Accept"},
      {"a derivation from nothing",
       [](LogBuilder& b) { return b.add({.payload = candidate_data(CandidateBasis::Derivation)}).judgement; },
       "LineageInvalid"},
      {"a derivation with a parent",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // Derivation forbids a parent even when the same candidate is also cited as a cause.
         return b.add({.payload = candidate_data(CandidateBasis::Derivation, c), .refs = {cause(c)}}).judgement;
       },
       "LineageInvalid"},
      {"a derivation from a request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // A request is not an acceptable source for a derivation.
         return b.add({.payload = candidate_data(CandidateBasis::Derivation), .refs = {cause(req)}}).judgement;
       },
       "LineageInvalid"},
      {"a derivation from a rejected candidate",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // Rejected because its cause filled(1) is not in the log. Citing it alongside a valid
         // candidate still fails the whole derivation.
         const Digest32 rejected = b.add({.payload = candidate_data(), .refs = {cause(filled(1))}}).id;
         return b.add({.payload = candidate_data(CandidateBasis::Derivation), .refs = {cause(c), cause(rejected)}})
             .judgement;
       },
       "LineageInvalid"},
      {"an anchor whose payload reads as another kind's",
       [](LogBuilder& b) {
         // The rules let a Selection be written under the Candidate schema; it is judged (and
         // rejected) as a Selection, so it can never anchor anything.
         b.rules().kind_schema_map[model::schema_id("quillmar.request.v1")] = model::RecordKind::Selection;
         const Digest32 c = b.root_candidate();
         // Request payload declared as kind Selection. Under the mapped rules it is judged as a
         // Selection and fails, so no accepted selection exists with this id.
         const Digest32 odd = b.add({.payload = request_data(), .author = std::string(kAgent),
                                     .kind = model::RecordKind::Selection})
                                  .id;
         // The parent c is a valid root, so the verdict rests only on the anchor odd not being an
         // accepted selection that chose c.
         return b.add({.payload = candidate_data(CandidateBasis::Continuation, c), .refs = {cause(odd)}}).judgement;
       },
       "LineageInvalid"},
  };
  // Same runner as the first test, so the per-case rule edits above apply only to their own cases.
  expect_judgements(cases);
}

}  // namespace
}  // namespace quillmar::verify

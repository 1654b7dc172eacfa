// "quillmar-core-signed-v1": the core profile, plus signatures on every evolution kind, pinned keys
// for every actor that authored an accepted evolution record, and attested evaluations behind
// every selection that chose something.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>

#include "core/json/enum_names.h"
#include "core/json/quoted.h"
#include "core/model/enums.h"
#include "core/model/schema.h"
#include "core/profiles/context.h"
#include "core/profiles/join.h"
#include "core/profiles/registry.h"

namespace quillmar::profiles {
namespace {

using model::RecordKind;

// In the order S1 names them.
constexpr std::array<RecordKind, 5> kEvolutionKinds = {RecordKind::Candidate, RecordKind::Evaluation,
                                                       RecordKind::Selection, RecordKind::Retraction,
                                                       RecordKind::Requirement};

// True only for the five kinds that S1 and S2 cover, so every other kind is ignored by those
// checks.
bool evolution_kind(RecordKind kind) {
  return std::find(kEvolutionKinds.begin(), kEvolutionKinds.end(), kind) != kEvolutionKinds.end();
}

// Passes only when core is Conformant and no core declaration mismatches its table; the
// dependency's detail becomes the clause text.
receipt::ClauseResult s0_core(EvaluationContext& c) {
  CoreDependency core = evaluate_core_dependency(c);
  return {"S0", std::move(core.detail), core.passed};
}

receipt::ClauseResult s1_signatures_required(EvaluationContext& c) {
  // Kinds are tested in kEvolutionKinds order, so the failure detail lists them in that order, not
  // alphabetically.
  std::vector<std::string_view> missing;
  for (RecordKind kind : kEvolutionKinds) {
    if (!c.rules().signature_required(kind)) missing.push_back(json::name(kind));
  }
  if (missing.empty()) return {"S1", "signatures required for Candidate, Evaluation, Selection, Retraction, Requirement", true};
  return {"S1", "signature not required for " + join(missing), false};
}

receipt::ClauseResult s2_pinned_authors(EvaluationContext& c) {
  // Ordered by text, as the detail lists them.
  std::set<std::string> pinned;
  // Maps each unpinned author to the kind names it authored, so the detail names each author once
  // with all its kinds.
  std::map<std::string, std::set<std::string>> unpinned;
  const auto records = c.records();
  for (size_t pos = 0; pos < records.size(); ++pos) {
    const model::Record& r = records[pos];
    // Rejected records and records of other kinds need no pinned author.
    if (!evolution_kind(r.kind) || !c.accepted_at(pos)) continue;
    // Pinning depends only on the author id, so each author lands wholly in either the pinned set
    // or the unpinned map, never both.
    if (c.rules().keys_of(r.author.id) != nullptr) {
      pinned.insert(r.author.id);
    } else {
      unpinned[r.author.id].insert(std::string(json::name(r.kind)));
    }
  }
  if (unpinned.empty()) {
    // With no accepted evolution records this passes as "0 pinned author(s) of evolution records:
    // []".
    return {"S2", std::to_string(pinned.size()) + " pinned author(s) of evolution records: [" + join(pinned) + "]", true};
  }
  std::vector<std::string> entries;
  for (const auto& [author, kinds] : unpinned) entries.push_back(json::quoted(author) + " (" + join(kinds) + ")");
  return {"S2", "unpinned: " + join(entries), false};
}

// Counts uses (an evaluation used twice counts twice) but lists each unattested evaluation once.
receipt::ClauseResult s3_attested_evaluations(EvaluationContext& c) {
  // Computed once, on the first call.
  static const Digest32 attested = model::schema_id("quillmar.evaluation.attested.v1");
  const auto records = c.records();
  uint64_t count = 0;
  std::set<std::string> unattested;
  for (size_t pos = 0; pos < records.size(); ++pos) {
    const model::Record& r = records[pos];
    if (r.kind != RecordKind::Selection || !c.accepted_at(pos)) continue;
    const model::SelectionData* d = c.payload<model::SelectionData>(pos);
    // A selection with no readable payload or nothing selected is skipped, since S3 concerns only
    // selections that chose something.
    if (d == nullptr || !d->selected) continue;
    for (const model::Ref& ref : r.refs) {
      // Only Use refs count; other reference types never make an evaluation evidence.
      if (ref.type != model::RefType::Use) continue;
      const auto target = c.position(ref.target);
      // A ref to an unknown id, a non-Evaluation record or an unaccepted evaluation is skipped,
      // not counted and not failed.
      if (!target || records[*target].kind != RecordKind::Evaluation || !c.accepted_at(*target)) continue;
      ++count;
      // One unattested evaluation used by two selections gives count 2 and one set entry: "not
      // attested: 1 of 2 used evaluation(s)".
      if (records[*target].schema != attested) unattested.insert(receipt::short_id(ref.target));
    }
  }
  if (unattested.empty()) return {"S3", std::to_string(count) + " evaluation(s) used by selections, all attested", true};
  return {"S3",
          "not attested: " + std::to_string(unattested.size()) + " of " + std::to_string(count) +
              " used evaluation(s): [" + join(unattested) + "]",
          false};
}

}  // namespace

const ProfileTable& signed_v1_table() {
  // Any change to a statement, a clause id or the version changes profile_table_hash, so existing
  // declarations would then mismatch.
  static const ProfileTable table{
      std::string(kSignedProfileId),
      1,
      {
          {"S0",
           "The receipt conforms to quillmar-core-v1, and if it declares that profile the declaration names the "
           "evaluated table."},
          {"S1", "signature_required_kinds includes Candidate, Evaluation, Selection, Retraction, and Requirement."},
          {"S2",
           "author_keys pins every actor that authored an accepted Candidate, Evaluation, Selection, Retraction, or "
           "Requirement."},
          {"S3",
           "Every evaluation Used by an accepted Selection with outcome Selected carries the schema "
           "quillmar.evaluation.attested.v1."},
      },
  };
  return table;
}

std::vector<receipt::ClauseResult> evaluate_signed_v1(EvaluationContext& c) {
  // An Invalid receipt or missing state fails all four clauses with one shared detail, and none of
  // the checks below run, S0 included.
  if (auto failed = failed_without_state(signed_v1_table(), c)) return std::move(*failed);
  // The list order must match the table order, as ClauseEvaluator requires.
  return {s0_core(c), s1_signatures_required(c), s2_pinned_authors(c), s3_attested_evaluations(c)};
}

}  // namespace quillmar::profiles

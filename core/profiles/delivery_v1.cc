// "delivery-receipt-v1": whether a log documents a delivery. A claim is an accepted Selection that
// chose something and whose used extended evaluations speak to requirements of exactly one
// request; per request the latest sound claim is judged for coverage, passing outcomes, evidence
// on the record, independent evaluators, decider bindings and its own soundness.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/quoted.h"
#include "core/model/payload.h"
#include "core/profiles/context.h"
#include "core/profiles/join.h"
#include "core/profiles/registry.h"

namespace quillmar::profiles {
namespace {

using model::RecordKind;
using model::RefType;

// An evaluation a Selection Uses; `extended` is null for the v1 shape.
struct UsedEvaluation {
  // Points into records_, the receipt's records.
  const model::Record* record;
  // The payload read as EvaluationDataV2; null when the record's payload is of another type.
  const model::EvaluationDataV2* extended;
};

// selection and chosen point into the log and the Selection's payload. request is filled in only
// once exactly one request is found, and label is the Selection's short id, used in every detail.
struct Claim {
  const model::Record* selection;
  Digest32 request;
  std::vector<UsedEvaluation> used;
  const std::vector<Digest32>* chosen;
  std::string label;

  // For example, three used evaluations with one null extended give one v1-shape and two extended.
  size_t v1_shape_count() const {
    return std::count_if(used.begin(), used.end(), [](const UsedEvaluation& e) { return e.extended == nullptr; });
  }
  size_t extended_count() const { return used.size() - v1_shape_count(); }
};

// A required Requirement of a request: its record id, which evaluations reference, and its key,
// which the details print.
struct RequiredRequirement {
  Digest32 id;
  std::string key;
};

// An artifact as evidence: names do not matter.
using ArtifactIdentity = std::pair<std::string, std::string>;

// Only the OutcomeWord Passed counts; any other word, or any other alternative of the outcome
// variant, is not passing.
bool passed(const model::EvaluationOutcome& outcome) {
  const auto* word = std::get_if<model::OutcomeWord>(&outcome);
  return word != nullptr && *word == model::OutcomeWord::Passed;
}

// Only the first Cause ref is taken. A record without one returns null and so belongs to no
// request.
const Digest32* first_cause(const model::Record& r) {
  for (const model::Ref& ref : r.refs) {
    if (ref.type == RefType::Cause) return &ref.target;
  }
  return nullptr;
}

// One clause's verdict over all evaluated claims: their details in claim order, passed only when
// it passed for every one.
struct PerClaim {
  std::vector<std::string> details;
  bool passed = true;
  // One failing claim fails the clause; later passing claims do not restore it.
  void add(std::string detail, bool ok) {
    details.push_back(std::move(detail));
    passed = passed && ok;
  }
  receipt::ClauseResult result(std::string_view id) const { return {std::string(id), join(details, "; "), passed}; }
};

class DeliveryEvaluation {
 public:
  explicit DeliveryEvaluation(EvaluationContext& c) : c_(c), records_(c.records()) {}

  // collect_claims must run before pick_per_request, which fills evaluated_ for the loop below.
  // Requirements and Results are collected only once at least one claim exists.
  std::vector<receipt::ClauseResult> run() {
    collect_claims();
    if (claims_.empty()) {
      std::vector<receipt::ClauseResult> out;
      out.push_back({"D0",
                     "no delivery claim: no accepted Selected selection whose used evaluations bind to requirements "
                     "of exactly one request",
                     false});
      // Without a claim, every clause from D0 to D7 fails, and the core dependency is never
      // evaluated.
      for (const char* id : {"D1", "D2", "D3", "D4", "D5", "D6", "D7"}) out.push_back({id, "no claim to evaluate", false});
      return out;
    }
    pick_per_request();
    collect_requirements_and_results();

    // D6 has no per-claim part: it is the core dependency, evaluated once after the loop.
    PerClaim d1, d2, d3, d4, d5, d7;
    for (const Claim* claim : evaluated_) {
      const std::span<const RequiredRequirement> required = required_of(*claim);
      coverage(*claim, required, d1);
      failing_outcomes(*claim, required, d2);
      // D3 runs before D4 because it returns the single chosen candidate whose producer D4 checks.
      const model::Record* candidate = candidate_and_evidence(*claim, d3);
      independence(*claim, candidate, d4);
      decider_binding(*claim, d5);
      soundness(*claim, d7);
    }
    CoreDependency core = evaluate_core_dependency(c_);
    // Results come in id order, D0 to D7. D0 always passes once a claim exists.
    return {claims_detail(), d1.result("D1"), d2.result("D2"), d3.result("D3"), d4.result("D4"), d5.result("D5"),
            {"D6", std::move(core.detail), core.passed}, d7.result("D7")};
  }

 private:
  bool retracted(const Digest32& id) const { return c_.report().retracted.contains(id); }
  // Sound means absent from all three of the report's unsound, retracted and tainted sets.
  bool sound(const Digest32& id) const {
    const receipt::Report& r = c_.report();
    return !r.standing.unsound.contains(id) && !r.retracted.contains(id) && !r.tainted.contains(id);
  }

  // The accepted record with this id when it is of `kind`, with its position.
  std::optional<size_t> accepted_of_kind(const Digest32& id, RecordKind kind) {
    // position gives the first record with this id, so only that occurrence's kind and acceptance
    // are checked.
    const auto pos = c_.position(id);
    if (!pos || records_[*pos].kind != kind || !c_.accepted_at(*pos)) return std::nullopt;
    return pos;
  }

  void collect_claims() {
    for (size_t pos = 0; pos < records_.size(); ++pos) {
      const model::Record& r = records_[pos];
      if (r.kind != RecordKind::Selection || !c_.accepted_at(pos)) continue;
      const model::SelectionData* d = c_.payload<model::SelectionData>(pos);
      // A Selection whose selected is empty makes no claim. A present but empty list still does,
      // and D3 then reports that it chooses 0 candidates.
      if (d == nullptr || !d->selected) continue;
      Claim claim{&r, {}, {}, &*d->selected, receipt::short_id(r.id)};
      std::set<Digest32> requests;
      for (const model::Ref& ref : r.refs) {
        if (ref.type != RefType::Use) continue;
        const auto e = accepted_of_kind(ref.target, RecordKind::Evaluation);
        if (!e) continue;
        const model::EvaluationDataV2* extended = c_.payload<model::EvaluationDataV2>(*e);
        // Every accepted Evaluation used is kept, v1 shape included. Only extended ones name
        // requirements, so only they decide the request.
        claim.used.push_back({&records_[*e], extended});
        if (extended == nullptr) continue;
        for (const Digest32& requirement : extended->requirements) {
          const auto q = accepted_of_kind(requirement, RecordKind::Requirement);
          if (!q) continue;
          // Each accepted Requirement contributes its first Cause as a request; ids that are not
          // accepted Requirements add nothing.
          if (const Digest32* request = first_cause(records_[*q])) requests.insert(*request);
        }
      }
      // Zero requests or more than one makes no claim. For example, evaluations naming
      // requirements under requests A and B give a set of two, and the Selection is dropped.
      if (requests.size() != 1) continue;
      claim.request = *requests.begin();
      claims_.push_back(std::move(claim));
    }
  }

  void pick_per_request() {
    std::map<Digest32, std::vector<const Claim*>> by_request;
    // claims_ is not changed after collect_claims, so these pointers stay valid for the rest of
    // run().
    for (const Claim& claim : claims_) by_request[claim.request].push_back(&claim);
    const auto by_time = [](const Claim* a, const Claim* b) { return a->selection->time < b->selection->time; };
    for (auto& [request, claims] : by_request) {
      // stable_sort keeps log order among equal times, so the later record in the log counts as
      // the later claim of a tie.
      std::stable_sort(claims.begin(), claims.end(), by_time);
      // The search starts from the latest claim. If no claim is sound, the latest is evaluated
      // anyway and D7 then fails for it. For example, a sound claim at t1 and an unsound one at t2
      // evaluate t1 and report t2 superseded.
      auto pick = std::find_if(claims.rbegin(), claims.rend(), [&](const Claim* c) { return sound(c->selection->id); });
      const Claim* evaluated = pick != claims.rend() ? *pick : claims.back();
      evaluated_.push_back(evaluated);
      for (const Claim* claim : claims) {
        if (claim != evaluated) superseded_.push_back(claim);
      }
    }
    // Evaluated claims across requests are put in time order rather than the map's digest order.
    std::stable_sort(evaluated_.begin(), evaluated_.end(), by_time);
  }

  // One walk for what every claim needs: the required requirements of each request and the
  // artifacts of the accepted Results of each thread.
  void collect_requirements_and_results() {
    for (size_t pos = 0; pos < records_.size(); ++pos) {
      const model::Record& r = records_[pos];
      if (r.kind != RecordKind::Requirement && r.kind != RecordKind::Result) continue;
      if (!c_.accepted_at(pos)) continue;
      // Retracted Requirements are left out of required_, so they need no coverage.
      if (r.kind == RecordKind::Requirement && !retracted(r.id)) {
        const Digest32* request = first_cause(r);
        const model::RequirementData* d = c_.payload<model::RequirementData>(pos);
        // Only a Requirement with a Cause, a readable payload and required set is kept, appended
        // in log order under its request.
        if (request != nullptr && d != nullptr && d->required) required_[*request].push_back({r.id, d->key});
      } else if (r.kind == RecordKind::Result) {
        const model::ResultData* d = c_.payload<model::ResultData>(pos);
        // A Result without an artifacts list adds nothing. One with a list adds each (scheme,
        // digest) pair to its thread's set, where repeats merge.
        if (d == nullptr || !d->artifacts) continue;
        auto& evidence = thread_evidence_[r.thread];
        for (const model::ArtifactRef& a : *d->artifacts) evidence.emplace(a.scheme, a.digest);
      }
    }
  }

  std::span<const RequiredRequirement> required_of(const Claim& claim) const {
    const auto it = required_.find(claim.request);
    // A request with no required requirements gives an empty span, so D1 and D2 pass for it with
    // nothing to check.
    return it == required_.end() ? std::span<const RequiredRequirement>{} : std::span(it->second);
  }

  receipt::ClauseResult claims_detail() const {
    std::vector<std::string> parts;
    // One entry per evaluated claim, followed by the labels of any superseded claims.
    for (const Claim* claim : evaluated_) parts.push_back("claim " + claim->label + " for request " + receipt::short_id(claim->request));
    std::string detail = join(parts, "; ");
    if (!superseded_.empty()) {
      std::vector<std::string> labels;
      for (const Claim* claim : superseded_) labels.push_back(claim->label);
      detail.append("; superseded: ").append(join(labels));
    }
    return {"D0", std::move(detail), true};
  }

  // D1: each required requirement of the claim's request is covered by a passing, unretracted
  // extended evaluation the claim uses.
  void coverage(const Claim& claim, std::span<const RequiredRequirement> required, PerClaim& out) const {
    std::vector<std::string_view> uncovered;
    for (const RequiredRequirement& q : required) {
      // Covered means an extended, unretracted, passing evaluation that lists this requirement's
      // id. A v1-shape evaluation never covers.
      const bool covered = std::any_of(claim.used.begin(), claim.used.end(), [&](const UsedEvaluation& e) {
        return e.extended != nullptr && !retracted(e.record->id) && passed(e.extended->outcome) &&
               std::find(e.extended->requirements.begin(), e.extended->requirements.end(), q.id) !=
                   e.extended->requirements.end();
      });
      if (!covered) uncovered.push_back(q.key);
    }
    // On failure, the keys of the uncovered requirements are listed; on success, their count is
    // reported.
    if (!uncovered.empty()) return out.add(claim.label + ": uncovered " + join(uncovered), false);
    out.add(claim.label + ": " + std::to_string(required.size()) + " required requirement(s) covered", true);
  }

  // D2: no used extended evaluation of a required requirement has another outcome than passed.
  void failing_outcomes(const Claim& claim, std::span<const RequiredRequirement> required, PerClaim& out) const {
    // An accepted Selection Uses each evaluation once, so each is listed at most once.
    std::vector<std::string> failing;
    for (const UsedEvaluation& e : claim.used) {
      // v1-shape and passing evaluations are skipped. A non-passing evaluation fails D2 only when
      // it names some required requirement, so failures on optional requirements are allowed.
      if (e.extended == nullptr || passed(e.extended->outcome)) continue;
      const bool of_required = std::any_of(required.begin(), required.end(), [&](const RequiredRequirement& q) {
        return std::find(e.extended->requirements.begin(), e.extended->requirements.end(), q.id) !=
               e.extended->requirements.end();
      });
      if (of_required) failing.push_back(receipt::short_id(e.record->id) + " " + model::outcome_label(e.extended->outcome));
    }
    if (!failing.empty()) return out.add(claim.label + ": non-passing " + join(failing), false);
    out.add(claim.label + ": every used evaluation of a required requirement passed", true);
  }

  // D3: one chosen candidate, every used evaluation judging it with evidence the record holds.
  // Returns the claimed candidate, which D4 needs.
  const model::Record* candidate_and_evidence(const Claim& claim, PerClaim& out) {
    std::vector<std::string> pieces;
    const model::Record* candidate = nullptr;
    // On the record: the candidate's own artifacts, or what a Result of the thread produced. The
    // thread's set is shared by every claim in it, so it is consulted rather than copied.
    std::set<ArtifactIdentity> candidate_artifacts;
    const std::set<ArtifactIdentity>* thread_artifacts = nullptr;
    const std::vector<Digest32>& chosen = *claim.chosen;
    // With zero or several chosen ids, candidate stays null, so D4 fails. Every extended
    // evaluation below is then also reported as judging another candidate.
    if (chosen.size() != 1) {
      pieces.push_back("chooses " + std::to_string(chosen.size()) + " candidates");
    } else if (const auto pos = c_.position(chosen.front())) {
      candidate = &records_[*pos];
      if (const model::CandidateData* d = c_.payload<model::CandidateData>(*pos); d != nullptr && d->artifacts) {
        for (const model::ArtifactRef& a : *d->artifacts) candidate_artifacts.emplace(a.scheme, a.digest);
      }
      if (const auto it = thread_evidence_.find(claim.selection->thread); it != thread_evidence_.end()) {
        thread_artifacts = &it->second;
      }
    }
    const auto on_record = [&](const model::ArtifactRef& a) {
      const ArtifactIdentity identity{a.scheme, a.digest};
      // Evidence matches on scheme and digest only.
      return candidate_artifacts.contains(identity) || (thread_artifacts != nullptr && thread_artifacts->contains(identity));
    };
    // v1-shape evaluations carry no evidence set, so any of them fails D3.
    if (const size_t v1 = claim.v1_shape_count()) {
      pieces.push_back(std::to_string(v1) + " evaluation(s) without an evidence set (v1 shape)");
    }
    for (const UsedEvaluation& e : claim.used) {
      if (e.extended == nullptr) continue;
      const std::string id = receipt::short_id(e.record->id);
      // Compared with the chosen id even when the candidate record was not found.
      if (chosen.size() != 1 || e.extended->candidate != chosen.front()) pieces.push_back(id + " judges another candidate");
      if (e.extended->evidence.empty()) pieces.push_back(id + " has no evidence");
      for (const model::ArtifactRef& a : e.extended->evidence) {
        if (!on_record(a)) {
          pieces.push_back(id + " cites " + a.scheme + ":" + a.digest + " which is not on the record");
        }
      }
    }
    if (!pieces.empty()) {
      out.add(claim.label + ": " + join(pieces, "; "), false);
    } else {
      // The pass reports the number of extended evaluations, since v1-shape ones would already
      // have failed.
      out.add(claim.label + ": " + std::to_string(claim.extended_count()) +
                  " evaluation(s) bound to the chosen candidate, evidence on the record",
              true);
    }
    return candidate;
  }

  // D4: the producer of the claimed candidate evaluated none of what the claim uses.
  void independence(const Claim& claim, const model::Record* candidate, PerClaim& out) const {
    // No single candidate, from D3, fails D4 outright.
    if (candidate == nullptr) return out.add(claim.label + ": no single claimed candidate", false);
    const std::string& producer = candidate->author.id;
    std::vector<std::string> own;
    for (const UsedEvaluation& e : claim.used) {
      // Author ids are compared for every used evaluation, v1 shape included.
      if (e.record->author.id == producer) own.push_back(receipt::short_id(e.record->id));
    }
    if (!own.empty()) {
      return out.add(claim.label + ": producer " + json::quoted(producer) + " authored evaluation(s) " + join(own), false);
    }
    out.add(claim.label + ": producer " + json::quoted(producer) + ", every evaluator distinct", true);
  }

  // D5: every used evaluation binds its decider; reports the weakest basis.
  void decider_binding(const Claim& claim, PerClaim& out) const {
    std::vector<std::string> pieces;
    if (const size_t v1 = claim.v1_shape_count()) {
      pieces.push_back(std::to_string(v1) + " evaluation(s) carry no decider binding (v1 shape)");
    }
    bool any_extended = false, any_declared = false;
    for (const UsedEvaluation& e : claim.used) {
      if (e.extended == nullptr) continue;
      any_extended = true;
      // One Declared basis makes the weakest basis declared; any other basis counts as recomputed.
      any_declared = any_declared || e.extended->basis == model::EvaluationBasis::Declared;
      if (!e.extended->evaluator.procedure_hash || !e.extended->evaluator.input_hash) {
        pieces.push_back(receipt::short_id(e.record->id) + " lacks procedure_hash or input_hash");
      }
    }
    // For example, one Recomputed and one Declared evaluation report declared, and a claim with no
    // extended evaluation reports none.
    const std::string_view basis = !any_extended ? "none" : any_declared ? "declared" : "recomputed";
    // A claim that uses nothing fails with no evaluation used. A v1-only claim already has a
    // piece, so it fails reporting basis none.
    if (!any_extended && pieces.empty()) pieces.push_back("no evaluation used");
    if (pieces.empty()) return out.add(claim.label + ": weakest basis " + std::string(basis), true);
    out.add(claim.label + ": " + join(pieces, "; ") + "; weakest basis " + std::string(basis), false);
  }

  // D7: the claiming Selection still stands at the receipt head.
  void soundness(const Claim& claim, PerClaim& out) const {
    const receipt::Report& r = c_.report();
    const Digest32& id = claim.selection->id;
    std::vector<std::string_view> labels;
    // Every status that applies is listed, in this order; with none, the claim passes.
    if (r.standing.unsound.contains(id)) labels.push_back("unsound");
    if (r.tainted.contains(id)) labels.push_back("tainted");
    if (r.retracted.contains(id)) labels.push_back("retracted");
    if (labels.empty()) return out.add(claim.label + ": sound, untainted", true);
    out.add(claim.label + ": " + join(labels), false);
  }

  EvaluationContext& c_;
  std::span<const model::Record> records_;
  // Only accepted Selections with exactly one request.
  std::vector<Claim> claims_;  // in log order
  // One claim per request, ordered by Selection time.
  std::vector<const Claim*> evaluated_;
  // Every other claim of each request, in the order pick_per_request met them.
  std::vector<const Claim*> superseded_;
  // Only accepted, unretracted Requirements with required set.
  std::map<Digest32, std::vector<RequiredRequirement>> required_;  // by request, in log order
  // Artifact identities of accepted Results, keyed by thread.
  std::map<Digest32, std::set<ArtifactIdentity>> thread_evidence_;
};

}  // namespace

const ProfileTable& delivery_v1_table() {
  // Clause texts for D0 to D7, the same ids that run() returns in order.
  static const ProfileTable table{
      std::string(kDeliveryProfileId),
      1,
      {
          {"D0",
           "At least one delivery claim exists: an accepted Selection with outcome Selected whose Used evaluations "
           "bind to requirements of exactly one Request. For each request the latest sound claim is evaluated; "
           "earlier ones are reported superseded."},
          {"D1",
           "Every accepted, unretracted Requirement with required true under the claim's request, as of the receipt "
           "head, has at least one evaluation among the claim's Used evaluations that references it with outcome "
           "passed."},
          {"D2",
           "No evaluation among the claim's Used evaluations that references a required requirement has an outcome "
           "other than passed."},
          {"D3",
           "The claim chooses exactly one candidate; every evaluation it uses judges that candidate, carries a "
           "non-empty evidence set, and every evidence reference appears in the candidate's artifacts or in the "
           "artifacts of an accepted Result in the same thread."},
          {"D4",
           "The author of every evaluation the claim uses is a different actor from the author of the claimed "
           "candidate."},
          {"D5",
           "Every evaluation the claim uses carries evaluator.id, evaluator.procedure_hash, evaluator.input_hash, and "
           "a declared basis; the weakest basis in the claim is reported."},
          {"D6",
           "The receipt conforms to quillmar-core-v1 (or a stronger tier), and if it declares that profile the "
           "declaration names the evaluated table."},
          {"D7", "The claim's Selection is sound, untainted, and unretracted at the receipt head."},
      },
  };
  return table;
}

std::vector<receipt::ClauseResult> evaluate_delivery_v1(EvaluationContext& c) {
  // When failed_without_state yields results, they are returned as they are and no
  // DeliveryEvaluation runs.
  if (auto failed = failed_without_state(delivery_v1_table(), c)) return std::move(*failed);
  return DeliveryEvaluation(c).run();
}

}  // namespace quillmar::profiles

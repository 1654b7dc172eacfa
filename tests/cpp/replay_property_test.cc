// Properties of replay over logs made at random by the log builder (every kind, accepted and
// rejected records, retractions, reaffirmations): replay agrees with every verdict the builder
// recorded and ends in the builder's state; every verdict equals the one a reference reading of
// the rules written here derives on its own; derive_state rebuilds that state; the standing section
// equals a literal reading of its definition; and any changed byte of any record makes replay
// fail, never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "core/verify/approval_digest.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::CandidateBasis;
using model::Record;

// Grows a random log through the builder, one operation at a time, and keeps its own pools of the
// ids it made per kind; ids go into the pools whatever verdict they got, so later records can
// point at rejected, retracted or tainted subjects as well as live ones.
class RandomLog {
 public:
  RandomLog(LogBuilder& b, uint32_t seed) : b_(b), rng_(seed) {}

  // Stops once the builder holds 2 * subjects records; each subject is followed by its verdict
  // record (the pairing the reference test reads), so grow(80) yields 80 subjects and 160 records.
  void grow(size_t subjects) {
    // Each entry is drawn with probability 1/19; candidate, evaluation and selection appear twice,
    // so each of them is drawn with 2/19 and the selection graph gets dense enough for
    // reaffirmations and continuations.
    const std::function<void()> ops[] = {
        [&] { request(); },    [&] { requirement(); }, [&] { candidate(); }, [&] { candidate(); },
        [&] { evaluation(); }, [&] { evaluation(); },  [&] { selection(); }, [&] { selection(); },
        [&] { retraction(); }, [&] { capability(); },  [&] { approval(); },  [&] { action(); },
        [&] { response(); },   [&] { result(); },      [&] { refusal(); },   [&] { plan(); },
        [&] { summary(); },    [&] { usage(); },      [&] { reaffirm(); },
    };
    // A first request makes subjects_ and requests_ non-empty, so the operations that return early
    // on no subjects never do, and pick on requests_ can find a real id.
    request();
    while (b_.records().size() < 2 * subjects) ops[below(std::size(ops))]();
  }

 private:
  // Needs n > 0, since n - 1 wraps otherwise; every caller passes a fixed size or a pool it has
  // checked is non-empty.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  // Draws true with probability p from the shared engine, so every choice, and with it the whole
  // log, is fixed by the seed.
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Mostly a live record of the pool, sometimes any of it (rejected, retracted or tainted), now
  // and then an id that is not in the log.
  Digest32 pick(const std::vector<Digest32>& pool) {
    // An empty pool always gives such an id, so operations that need a target of a kind not yet
    // made still produce a record, one whose reference cannot resolve.
    if (pool.empty() || chance(0.04)) return filled(static_cast<uint8_t>(below(256)));
    // With probability 0.8 it prefers a live member; if none is live it falls through to a uniform
    // pick over the whole pool.
    if (chance(0.8)) {
      std::vector<Digest32> live;
      for (const Digest32& id : pool) {
        if (b_.state().live(id)) live.push_back(id);
      }
      if (!live.empty()) return live[below(live.size())];
    }
    return pool[below(pool.size())];
  }
  std::string author_or(std::string_view usual) {
    // With probability 0.08 the author is drawn from these six actors instead of the usual one,
    // which produces the records that fail the role check.
    static constexpr std::string_view kActors[] = {kUser, kAgent, kOtherAgent, kSystem, kExecutor, kAdmin};
    return std::string(chance(0.08) ? kActors[below(std::size(kActors))] : usual);
  }
  // Now and then a Use of any earlier subject, so that taint finds paths of every kind.
  void maybe_use(std::vector<Ref>& refs) {
    if (!subjects_.empty() && chance(0.15)) refs.push_back(use(pick(subjects_)));
  }
  // Every subject joins subjects_, whatever its verdict; a null pool is for the kinds nothing
  // picks by kind (retraction, response, summary, usage).
  Digest32 add(const Draft& d, std::vector<Digest32>* pool) {
    const Digest32 id = b_.add(d).id;
    subjects_.push_back(id);
    if (pool != nullptr) pool->push_back(id);
    return id;
  }
  std::string author_of(const Digest32& id) {
    // An id that was never added, such as one from filled, has no record, so its author falls back
    // to kAgent.
    const Record* r = b_.index().find(id);
    return r ? r->author.id : std::string(kAgent);
  }

  void request() {
    std::vector<Ref> refs;
    std::optional<Digest32> parent;
    // With probability 0.2 a child request names a picked earlier request both as its payload
    // parent and as its single Cause; the parent may itself be rejected or absent.
    if (!requests_.empty() && chance(0.2)) {
      parent = pick(requests_);
      refs.push_back(cause(*parent));
    }
    add({.payload = request_data(parent), .refs = refs, .author = author_or(kUser)}, &requests_);
  }

  void requirement() {
    static constexpr std::string_view kKeys[] = {"a", "b", "c"};
    static constexpr std::string_view kAuthors[] = {kUser, kAgent, kSystem};
    // Provenance is UserAuthored only for a user author, and one time in ten it is forced to
    // Derived, so a user author with Derived provenance is rejected as AuthorRoleInvalid by the
    // reference reading.
    const std::string author(kAuthors[below(3)]);
    const auto provenance = author == kUser ? model::Provenance::UserAuthored : model::Provenance::Derived;
    std::vector<Ref> refs{cause(pick(requests_))};
    maybe_use(refs);
    // Only three keys exist, so a second requirement with a key that is still held under the same
    // request is rejected as RequirementInvalid.
    add({.payload = requirement_data(std::string(kKeys[below(3)]), chance(0.9) ? provenance : model::Provenance::Derived),
         .refs = refs, .author = author},
        &requirements_);
  }

  void candidate() {
    std::vector<Ref> refs;
    // seed_ is bumped on each call so each candidate payload gets a new counter value; three in
    // ten are manifest candidates.
    model::CandidateData d = chance(0.3) ? manifest_candidate_data(++seed_) : candidate_data(CandidateBasis::Root, std::nullopt, ++seed_);
    const size_t basis = below(3);
    // Basis 1 gives a Continuation anchored on a picked selection; when selections_ is empty the
    // basis falls through to the root branch.
    if (basis == 1 && !selections_.empty()) {
      d.basis = CandidateBasis::Continuation;
      const Digest32 anchor = pick(selections_);
      refs.push_back(cause(anchor));
      const auto chosen = chosen_.find(anchor);
      // With probability 0.85 the parent is one of the candidates the anchor chose, which passes
      // the lineage rule; otherwise it is any candidate, which usually fails with LineageInvalid.
      d.parent = chosen != chosen_.end() && !chosen->second.empty() && chance(0.85)
                     ? chosen->second[below(chosen->second.size())]
                     : pick(candidates_);
    } else if (basis == 2 && !candidates_.empty()) {
      // A Derivation names a candidate as Cause and, half the time, an evaluation too; it keeps
      // the parent the generator left unset, as the rule needs.
      d.basis = CandidateBasis::Derivation;
      refs.push_back(cause(pick(candidates_)));
      if (chance(0.5)) refs.push_back(cause(pick(evaluations_)));
    } else if (chance(0.5)) {
      refs.push_back(cause(pick(requests_)));
    }
    maybe_use(refs);
    add({.payload = d, .refs = refs, .author = author_or(kAgent)}, &candidates_);
  }

  void evaluation() {
    const Digest32 c = pick(candidates_);
    std::vector<Ref> refs;
    // Leaving out the Use of the evaluated candidate, seven times in a hundred, makes the record
    // fail with EvaluationInvalid.
    if (chance(0.93)) refs.push_back(use(c));
    maybe_use(refs);
    Digest32 id;
    if (chance(0.5)) {
      id = add({.payload = evaluation_data(c, chance(0.8) ? model::OutcomeWord::Passed : model::OutcomeWord::Failed),
                .refs = refs, .author = author_or(kAgent)},
               &evaluations_);
    } else {
      std::vector<Digest32> reqs;
      if (!requirements_.empty() && chance(0.5)) reqs.push_back(pick(requirements_));
      if (!requirements_.empty() && chance(0.3)) reqs.push_back(pick(requirements_));
      // The v2 rule wants the requirement list strictly increasing, so it is sorted; the same
      // requirement picked twice stays duplicated and fails that rule, e.g. [r, r] where r < r is
      // false.
      std::sort(reqs.begin(), reqs.end());
      for (const Digest32& r : reqs) refs.push_back(use(r));
      id = add({.payload = evaluation_v2_data(c, reqs), .refs = refs, .author = author_or(kAgent)}, &evaluations_);
    }
    // Recorded under the candidate whatever the verdict, so selections and reaffirmations can use
    // an evaluation that was later rejected or withdrawn.
    evaluated_[c].push_back(id);
  }

  void selection() {
    std::vector<Digest32> considered{pick(candidates_)};
    if (chance(0.4)) considered.push_back(pick(candidates_));
    // Sorting and deduplicating keeps considered distinct, because a repeated candidate makes the
    // selection invalid.
    std::sort(considered.begin(), considered.end());
    considered.erase(std::unique(considered.begin(), considered.end()), considered.end());
    std::vector<Ref> refs;
    for (const Digest32& c : considered) {
      // Uses one evaluation of each considered candidate 85% of the time when one exists; a
      // selection that chooses without any used evaluation is rejected.
      if (auto e = evaluated_.find(c); e != evaluated_.end() && chance(0.85)) refs.push_back(use(pick(e->second)));
    }
    std::optional<std::vector<Digest32>> chosen;
    if (chance(0.8)) {
      chosen.emplace();
      for (const Digest32& c : considered) {
        // The first considered candidate is always chosen, so chosen is never empty; each later
        // one is added with probability 0.3, and every chosen one gets a Require ref to match the
        // required set rule.
        if (chosen->empty() || chance(0.3)) chosen->push_back(c);
      }
      for (const Digest32& c : *chosen) refs.push_back(require(c));
    }
    // Replacing a picked selection 30% of the time feeds the replacement chains; the second
    // objective makes some replacements fail as ReaffirmationInvalid.
    if (!selections_.empty() && chance(0.3)) refs.push_back(replace(pick(selections_)));
    maybe_use(refs);
    model::SelectionData d = selection_data(considered, chosen, chance(0.9) ? "ship the fix" : "something else");
    const Digest32 id = add({.payload = d, .refs = refs, .author = author_or(kAgent)}, &selections_);
    // Only selections with a chosen list go into chosen_, which continuations take their parents
    // from.
    if (chosen) chosen_[id] = *chosen;
    made_[id] = d;
  }

  // A fresh Selection replacing one that is no longer live, choosing again what it chose, on
  // live evaluations where there are some.
  void reaffirm() {
    std::vector<Digest32> withdrawn;
    for (const Digest32& s : selections_) {
      // Withdrawn here means accepted by the builder yet no longer live, i.e. retracted or
      // tainted; a rejected selection never qualifies.
      if (b_.state().accepted(s) && !b_.state().live(s)) withdrawn.push_back(s);
    }
    // With nothing withdrawn it makes an ordinary selection instead, so each call still adds one
    // record.
    if (withdrawn.empty()) return selection();
    const Digest32 old = withdrawn[below(withdrawn.size())];
    // Reuses the old payload unchanged, so the objective matches and the reaffirmation rule on
    // objectives holds.
    const model::SelectionData& d = made_.at(old);
    std::vector<Ref> refs{replace(old)};
    for (const Digest32& c : d.considered) {
      // Takes the first still-live evaluation of each considered candidate; a candidate with none
      // gets no Use, and a choosing selection with no Use at all is rejected.
      for (const Digest32& e : evaluated_[c]) {
        if (b_.state().live(e)) {
          refs.push_back(use(e));
          break;
        }
      }
    }
    if (d.selected) {
      for (const Digest32& c : *d.selected) refs.push_back(require(c));
    }
    // No author is given here, so the builder's default author is used.
    const Digest32 id = add({.payload = d, .refs = refs}, &selections_);
    if (d.selected) chosen_[id] = *d.selected;
    made_[id] = d;
  }

  void retraction() {
    if (subjects_.empty()) return;
    // Evaluations often: their retraction taints selections, which reaffirmations may restore.
    const Digest32 target = chance(0.4) ? pick(evaluations_) : pick(subjects_);
    // Three times in four the target's own author retracts; otherwise kAdmin or kAgent, and the
    // reference reading accepts only the target's author or kAdmin.
    const std::string author = chance(0.75) ? author_of(target) : std::string(chance(0.5) ? kAdmin : kAgent);
    add({.payload = retraction_data(target), .refs = {cause(target)}, .author = author}, nullptr);
  }

  void capability() {
    // Auto is listed twice, so half the capabilities are Auto, a quarter Ask and a quarter Deny.
    static constexpr model::CapabilityMode kModes[] = {model::CapabilityMode::Auto, model::CapabilityMode::Auto,
                                                       model::CapabilityMode::Ask, model::CapabilityMode::Deny};
    std::vector<Ref> refs;
    // A replacement always names the latest capability made, which may have been rejected, and is
    // then refused as ReplacementInvalid.
    if (!capabilities_.empty() && chance(0.2)) refs.push_back(replace(capabilities_.back()));
    std::optional<uint64_t> expiry;
    // The expiry is set a random 0 to 39 above the current record count; the reference reading
    // compares it with the action's time.
    if (chance(0.2)) expiry = b_.records().size() + below(40);
    add({.payload = capability_data(std::string(kAgent), kModes[below(4)], expiry), .refs = refs, .author = author_or(kSystem)},
        &capabilities_);
  }

  void approval() {
    std::vector<Ref> refs;
    maybe_use(refs);
    std::optional<uint64_t> expiry;
    if (chance(0.3)) expiry = b_.records().size() + below(30);
    if (chance(0.5) && !requests_.empty()) {
      // An exact approval binds the digest of an action planned on a picked request, so only an
      // action with exactly that content can match it.
      const model::ActionData planned = action_data(pick(requests_));
      add({.payload = exact_approval_data(*action_digest(kAgent, planned), std::string(kAgent), expiry), .refs = refs},
          &approvals_);
    } else {
      std::optional<std::string> actor;
      if (chance(0.6)) actor = std::string(kAgent);
      add({.payload = class_approval_data(actor, expiry), .refs = refs}, &approvals_);
    }
  }

  void action() {
    std::vector<Ref> refs;
    // Requires the most recent capability, which may be of another key, expired, withdrawn or
    // rejected, so AuthorityRefMissing and RefUnresolved cases arise.
    if (!capabilities_.empty() && chance(0.9)) refs.push_back(require(capabilities_.back()));
    if (!approvals_.empty() && chance(0.6)) refs.push_back(require(pick(approvals_)));
    // One action in ten uses the "delete" class, which has no capability of its key, and one in
    // five is External.
    add({.payload = action_data(pick(requests_), chance(0.9) ? "deploy" : "delete",
                                chance(0.2) ? model::ExecMode::External : model::ExecMode::Internal),
         .refs = refs, .author = author_or(kAgent)},
        &actions_);
  }

  void response() {
    const Digest32 req = pick(requests_);
    const auto turns = b_.state().response_turns.find(req);
    // Starts from the builder's turn count for the request, and 15% of the time skips one, which
    // the reference reading rejects as InvalidPayload since the turn must equal the count.
    uint32_t turn = turns == b_.state().response_turns.end() ? 0 : turns->second;
    if (chance(0.15)) ++turn;
    // 30% of responses try to close the request, which is refused while actions or a running plan
    // remain open.
    add({.payload = response_data(req, turn, chance(0.3)), .author = author_or(kAgent)}, nullptr);
  }

  void result() {
    const Digest32 a = pick(actions_);
    // The schema is drawn apart from the action's exec mode, so both mismatches occur: an External
    // action without a receipt schema, and an Internal one with it.
    const bool external = chance(0.2);
    add({.payload = result_data(a), .refs = {cause(a)}, .author = author_or(kExecutor),
         .schema = external ? "quillmar.result.external_receipt.v1" : "quillmar.result.v1"},
        &results_);
  }

  void refusal() {
    const bool of_action = chance(0.5);
    const Digest32 target = of_action ? pick(actions_) : pick(requests_);
    add({.payload = refusal_data(target, of_action ? model::RefusalTarget::Action : model::RefusalTarget::Request),
         .refs = {cause(target)}, .author = author_or(kSystem)},
        &refusals_);
  }

  void plan() {
    const Digest32 req = pick(requests_);
    // A Running plan whose only task is Done is rejected, and so is a Completed plan holding a
    // Pending task.
    std::vector<model::PlanTask> tasks{plan_task("t1", chance(0.5) ? model::TaskStatus::Done : model::TaskStatus::Pending)};
    if (chance(0.5)) tasks.push_back(plan_task("t2", model::TaskStatus::Pending, {"t1"}));
    std::vector<Ref> refs{cause(req)};
    // Replaces the latest plan, possibly of another request, which the reference reading refuses
    // as ReplacementInvalid.
    if (!plans_.empty() && chance(0.2)) refs.push_back(replace(plans_.back()));
    add({.payload = plan_data(req, tasks, chance(0.8) ? model::PlanStatus::Running : model::PlanStatus::Completed),
         .refs = refs, .author = author_or(kAgent)},
        &plans_);
  }

  void summary() {
    if (subjects_.empty()) return;
    const Digest32 subject = pick(subjects_);
    add({.payload = summary_data(subject), .refs = {use(subject)}, .author = author_or(kAgent)}, nullptr);
  }

  void usage() {
    if (subjects_.empty()) return;
    const Digest32 used = pick(subjects_);
    // The consumer is a result or a refusal; a pick from an empty pool gives an id outside the
    // log, and the usage is then refused.
    const Digest32 consuming = chance(0.5) ? pick(results_) : pick(refusals_);
    add({.payload = usage_data(used, consuming), .refs = {use(used)}, .author = author_or(kAgent)}, nullptr);
  }

  // The builder that judges and stores each record; it must outlive this object.
  LogBuilder& b_;
  std::mt19937 rng_;
  uint64_t seed_ = 0;
  // Per-kind pools of every id added, in order of creation; subjects_ holds every kind.
  std::vector<Digest32> subjects_, requests_, requirements_, candidates_, evaluations_, selections_, capabilities_,
      approvals_, actions_, results_, refusals_, plans_;
  // chosen_ maps a selection to the candidates it chose; evaluated_ maps a candidate to the
  // evaluations made of it.
  std::map<Digest32, std::vector<Digest32>> chosen_, evaluated_;
  // Each selection's payload, kept so reaffirm can copy it.
  std::map<Digest32, model::SelectionData> made_;
};

// The standing section exactly as it is defined: chains walked one step at a time, soundness by
// recursion. Slow and plain, for small logs.
Standing literal_standing(const std::vector<Record>& records, const DerivedState& s) {
  // A selection as standing reads it: its chosen candidates (empty when nothing was selected) and
  // the first Replace target.
  struct Sel {
    std::vector<Digest32> chosen;
    std::optional<Digest32> replaces;
  };
  // A candidate's payload and its Cause targets in ref order.
  struct Cand {
    model::CandidateData data;
    std::vector<Digest32> causes;
  };
  std::map<Digest32, Sel> selections;
  std::map<Digest32, Cand> candidates;
  // Only records the derived state accepted take part; a payload that does not read is skipped.
  for (const Record& r : records) {
    if (!s.accepted(r.id)) continue;
    const std::string_view data(reinterpret_cast<const char*>(r.data.data()), r.data.size());
    std::optional<Digest32> replaces, first_cause;
    std::vector<Digest32> causes;
    for (const model::Ref& ref : r.refs) {
      // Only the first Replace ref counts, which matches the rule that a record replaces at most
      // one other.
      if (ref.type == RefType::Replace && !replaces) replaces = ref.target;
      if (ref.type == RefType::Cause) causes.push_back(ref.target);
    }
    if (r.kind == model::RecordKind::Selection) {
      if (auto d = model::read_payload_as<model::SelectionData>(data)) selections[r.id] = {d->selected.value_or(std::vector<Digest32>{}), replaces};
    } else if (r.kind == model::RecordKind::Candidate) {
      if (auto d = model::read_payload_as<model::CandidateData>(data)) candidates[r.id] = {*d, causes};
    }
  }
  // A selection or anchor is withdrawn when retracted or tainted.
  const auto withdrawn = [&](const Digest32& id) { return s.retracted_records.contains(id) || s.tainted_records.contains(id); };
  Standing out;
  IdMap<IdSet> replacement;
  // Withdrawn selections are unsound; every other one is added to the replacement set of each
  // selection up its Replace chain, e.g. S3 replaces S2 replaces S1 gives S3 in both
  // replacement[S2] and replacement[S1].
  for (const auto& [id, sel] : selections) {
    if (withdrawn(id)) {
      out.unsound.insert(id);
      continue;
    }
    std::optional<Digest32> t = sel.replaces;
    while (t) {
      replacement[*t].insert(id);
      auto it = selections.find(*t);
      // The walk stops at a target that is not an accepted selection in the map.
      t = it == selections.end() ? std::nullopt : it->second.replaces;
    }
  }
  for (const Digest32& u : out.unsound.sorted()) {
    // A restoration is an unsound selection that some non-withdrawn selection replaces, directly
    // or through a chain.
    if (auto it = replacement.find(u); it != replacement.end() && !it->second.empty()) out.restorations[u] = it->second;
  }
  std::map<Digest32, bool> sound;
  // Memoised soundness: a non-candidate is never sound, so in a Derivation only causes that are
  // candidates are checked.
  std::function<bool(const Digest32&)> is_sound = [&](const Digest32& id) -> bool {
    if (auto done = sound.find(id); done != sound.end()) return done->second;
    const auto c = candidates.find(id);
    if (c == candidates.end()) return false;
    bool result = true;
    // Only retraction makes a candidate itself unsound; being tainted alone does not.
    if (s.retracted_records.contains(id)) {
      result = false;
    } else if (c->second.data.basis == CandidateBasis::Derivation) {
      for (const Digest32& p : c->second.causes) {
        if (candidates.contains(p) && !is_sound(p)) result = false;
      }
    } else if (c->second.data.basis == CandidateBasis::Continuation) {
      // Relies on an accepted Continuation having a parent and its anchor selection as first
      // Cause, as the lineage rule in the reference reading below demands.
      const Digest32 parent = *c->second.data.parent;
      result = is_sound(parent);
      const Digest32 anchor = c->second.causes.front();
      // A withdrawn anchor is excused when any selection replacing it still chooses the parent;
      // e.g. anchor S1 tainted, S2 replaces S1 and chooses parent P, so the child stays sound.
      if (result && withdrawn(anchor)) {
        result = false;
        // operator[] may add empty entries here, but restorations were filled before, so the
        // result is unchanged.
        for (const Digest32& r : replacement[anchor].sorted()) {
          const auto& chosen = selections.at(r).chosen;
          if (std::find(chosen.begin(), chosen.end(), parent) != chosen.end()) result = true;
        }
      }
    }
    sound[id] = result;
    return result;
  };
  for (const auto& [id, c] : candidates) {
    if (!is_sound(id)) out.compromised.insert(id);
  }
  return out;
}

// A second reading of the admission rules, written apart from the verifier, for the records the
// generator above makes under `test_rules`: the expected verdict of each subject comes from here,
// not from `judge`. It keeps its own small state (accepted, retracted, tainted, the open requests,
// actions, plans, turns and requirement keys) and applies only what it judged. Evidence (step 9)
// is not re-derived: the generator never sets thresholds and the builder declares the derived
// class. Actions under an "Ask" capability (the approval search) are left out (their generic
// checks are not): such a subject is undecided when it passes them, and the oracle takes the
// recorded verdict for it. Selections are read under the rules' defaults (an evaluation needed,
// no approval, any binding, anyone may reaffirm).
class ReferenceVerifier {
 public:
  // "Accept", a reason code name, or nullopt when the subject is outside this reading.
  std::optional<std::string> judge(const Record& r) {
    using K = model::RecordKind;
    // The checks run in a fixed order and the first failure is the verdict, so a record with a
    // wrong author and an unresolved ref reads as AuthorRoleInvalid.
    if (!role_admits(r.kind, r.author.type)) return "AuthorRoleInvalid";
    for (const Ref& ref : r.refs) {
      // Any ref must name a record seen before, verdicts included; a Require ref also needs a live
      // target.
      if (!records_.contains(ref.target)) return "RefUnresolved";
      if (ref.type == RefType::Require && !live(ref.target)) return "RefUnresolved";
    }
    // Only Capability, Plan, Selection, Summary and Approval may replace, and only an accepted
    // record of their own kind; a capability must keep its key and a plan its request.
    if (const auto replaced = targets(r, RefType::Replace); !replaced.empty()) {
      if (replaced.size() > 1) return "InvalidPayload";
      const Record& t = records_.at(replaced[0]);
      if (!(r.kind == K::Capability || r.kind == K::Plan || r.kind == K::Selection || r.kind == K::Summary ||
            r.kind == K::Approval) ||
          t.kind != r.kind || !accepted_.contains(t.id)) {
        return "ReplacementInvalid";
      }
      if (r.kind == K::Capability) {
        const auto a = read<model::CapabilityData>(r), b = read<model::CapabilityData>(t);
        if (a.actor_id != b.actor_id || a.action_class != b.action_class || a.scope != b.scope) return "ReplacementInvalid";
      }
      if (r.kind == K::Plan && read<model::PlanData>(r).request_id != read<model::PlanData>(t).request_id) {
        return "ReplacementInvalid";
      }
    }
    switch (r.kind) {
      case K::Request: return request(r);
      case K::Requirement: return requirement(r);
      case K::Candidate: return candidate(r);
      case K::Evaluation: return evaluation(r);
      case K::Action: return action(r);
      case K::Selection: return selection(r);
      case K::Retraction: return retraction(r);
      case K::Response: return response(r);
      case K::Result: return result(r);
      case K::Refusal: return refusal(r);
      case K::Usage: return usage(r);
      case K::Plan: return plan(r);
      // A summary is accepted when it has at least one Use ref.
      case K::Summary: return targets(r, RefType::Use).empty() ? "InvalidPayload" : "Accept";
      case K::Approval:
      case K::Capability: return "Accept";
      // Verdicts and any other kind are outside this reading.
      default: return std::nullopt;
    }
  }

  // Records every subject, so later refs resolve even to rejected ones; only accepted subjects
  // change the state below.
  void apply(const Record& r, bool accepted) {
    using K = model::RecordKind;
    records_.emplace(r.id, r);
    if (!accepted) return;
    accepted_.insert(r.id);
    bool rests_on_withdrawn = false;
    for (const Ref& ref : r.refs) {
      if (ref.type != RefType::Use && ref.type != RefType::Require) continue;
      dependents_[ref.target].push_back(r.id);
      // The record depends on each Use and Require target, and it is born tainted when one of them
      // is already retracted or tainted.
      rests_on_withdrawn |= retracted_.contains(ref.target) || tainted_.contains(ref.target);
    }
    if (rests_on_withdrawn) taint(r.id);
    if (r.kind == K::Request) requests_.insert(r.id);
    if (r.kind == K::Requirement) {
      // An accepted requirement has exactly one Cause, so [0] is its request; its key is then held
      // under that request.
      const Digest32 req = targets(r, RefType::Cause)[0];
      keys_[req].insert(read<model::RequirementData>(r).key);
      requirement_of_[r.id] = {req, read<model::RequirementData>(r).key};
    }
    if (r.kind == K::Retraction) {
      const Digest32 target = read<model::RetractionData>(r).target_id;
      retracted_.insert(target);
      // The target is marked retracted, and whatever depends on it, directly or through other
      // records, is tainted.
      for (const Digest32& d : dependents_[target]) taint(d);
      // Drops the target from the capability table if it is the entry there, and frees a retracted
      // requirement's key for reuse under its request.
      std::erase_if(capabilities_, [&](const auto& entry) { return entry.second == target; });
      if (auto q = requirement_of_.find(target); q != requirement_of_.end()) keys_[q->second.first].erase(q->second.second);
    }
    if (r.kind == K::Capability) {
      const auto d = read<model::CapabilityData>(r);
      // The latest accepted capability for an (actor, class, scope) key wins, whether it replaces
      // the earlier one or not.
      capabilities_[{d.actor_id, d.action_class, d.scope}] = r.id;
    }
    if (r.kind == K::Action) {
      const Digest32 req = read<model::ActionData>(r).request_id;
      actions_[r.id] = req;
      // Counts open actions per request, which stops a response from closing that request.
      ++open_per_request_[req];
    }
    if (r.kind == K::Result) close_action(read<model::ResultData>(r).action_id);
    if (r.kind == K::Response) {
      const auto d = read<model::ResponseData>(r);
      ++turns_[d.request_id];
      // A closing response ends the request and any running plan on it.
      if (d.closes_request) close_request(d.request_id);
    }
    if (r.kind == K::Refusal) {
      const auto d = read<model::RefusalData>(r);
      if (d.target_kind == model::RefusalTarget::Action) close_action(d.target_id);
      if (d.target_kind == model::RefusalTarget::Request) close_request(d.target_id);
    }
    if (r.kind == K::Plan) {
      const auto d = read<model::PlanData>(r);
      if (d.status == model::PlanStatus::Running) {
        // A Running plan marks its request as having a plan open; any other status clears that.
        plans_.insert(d.request_id);
      } else {
        plans_.erase(d.request_id);
      }
    }
  }
  // Verdicts go into the record map only, so refs and retractions that name them resolve instead
  // of giving RefUnresolved.
  void index_verdict(const Record& v) { records_.emplace(v.id, v); }

  const std::set<Digest32>& retracted() const { return retracted_; }
  const std::set<Digest32>& tainted() const { return tainted_; }

 private:
  // Which author roles may write each kind; any kind not listed in the switch is refused.
  static bool role_admits(model::RecordKind kind, model::AuthorRole role) {
    using K = model::RecordKind;
    using R = model::AuthorRole;
    switch (kind) {
      case K::Request:
      case K::Approval: return role == R::User;
      case K::Action:
      case K::Response:
      case K::Summary:
      case K::Plan: return role == R::Provider;
      case K::Result: return role == R::Executor;
      case K::Capability:
      case K::Refusal: return role == R::User || role == R::System;
      case K::Usage: return role == R::Provider || role == R::System;
      case K::Candidate:
      case K::Evaluation: return role != R::Verifier;
      case K::Retraction:
      case K::Selection:
      case K::Requirement: return role == R::User || role == R::Provider || role == R::System;
      case K::Verdict: return role == R::Verifier;
    }
    return false;
  }
  template <class T>
  static T read(const Record& r) {
    // A payload that does not read fails the test through EXPECT_TRUE, and the default value lets
    // judging go on.
    auto d = model::read_payload_as<T>(std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size()));
    EXPECT_TRUE(d.has_value());
    return d ? *d : T{};
  }
  static std::vector<Digest32> targets(const Record& r, RefType type) {
    std::vector<Digest32> out;
    for (const Ref& ref : r.refs) {
      if (ref.type == type) out.push_back(ref.target);
    }
    return out;
  }
  static bool has_ref(const Record& r, RefType type, const Digest32& target) {
    const auto t = targets(r, type);
    return std::find(t.begin(), t.end(), target) != t.end();
  }
  static bool only_cause_is(const Record& r, const Digest32& target) {
    const auto causes = targets(r, RefType::Cause);
    return causes.size() == 1 && causes[0] == target;
  }
  // Live means accepted and neither retracted nor tainted.
  bool live(const Digest32& id) const {
    return accepted_.contains(id) && !retracted_.contains(id) && !tainted_.contains(id);
  }
  bool accepted_as(const Digest32& id, model::RecordKind kind) const {
    const auto r = records_.find(id);
    return r != records_.end() && accepted_.contains(id) && r->second.kind == kind;
  }
  void taint(const Digest32& id) {
    // Stops at an id already tainted, so each record spreads taint at most once.
    if (!tainted_.insert(id).second) return;
    for (const Digest32& d : dependents_[id]) taint(d);
  }
  void close_action(const Digest32& action) {
    const auto a = actions_.find(action);
    // An action that is not open is ignored; erasing the count at zero makes contains() mean open
    // actions remain.
    if (a == actions_.end()) return;
    if (--open_per_request_[a->second] == 0) open_per_request_.erase(a->second);
    actions_.erase(a);
  }
  void close_request(const Digest32& request) {
    requests_.erase(request);
    plans_.erase(request);
  }

  std::optional<std::string> request(const Record& r) {
    const auto causes = targets(r, RefType::Cause);
    for (const Digest32& c : causes) {
      // records_.at is safe because judge has already refused any ref to an unseen record; a Cause
      // must be a request of the same thread and accepted.
      if (records_.at(c).kind != model::RecordKind::Request || records_.at(c).thread != r.thread) return "InvalidPayload";
      if (!accepted_.contains(c)) return "RequestMissing";
    }
    const auto parent = read<model::RequestData>(r).parent_request_id;
    // With a parent the only Cause must be that parent; without one there must be no Cause.
    if (parent ? !only_cause_is(r, *parent) : !causes.empty()) return "InvalidPayload";
    return "Accept";
  }
  std::optional<std::string> requirement(const Record& r) {
    const auto d = read<model::RequirementData>(r);
    const bool user = r.author.type == model::AuthorRole::User;
    // UserAuthored provenance is allowed for user authors only, and user authors must use it.
    if ((d.provenance == model::Provenance::UserAuthored) != user) return "AuthorRoleInvalid";
    const auto causes = targets(r, RefType::Cause);
    if (causes.size() != 1 || !accepted_as(causes[0], model::RecordKind::Request)) return "RequirementInvalid";
    // A key still held under the request is refused; a retracted requirement frees its key for
    // reuse.
    if (keys_[causes[0]].contains(d.key)) return "RequirementInvalid";
    return "Accept";
  }
  std::optional<std::string> candidate(const Record& r) {
    const auto d = read<model::CandidateData>(r);
    // Checked before the lineage, so a parent that is not an accepted candidate reads as
    // PayloadRefUnresolved whatever the basis.
    if (d.parent && !accepted_as(*d.parent, model::RecordKind::Candidate)) return "PayloadRefUnresolved";
    const auto causes = targets(r, RefType::Cause);
    bool lineage = false;
    if (d.basis == CandidateBasis::Root) {
      // A Root has no parent and at most one Cause, which must be an accepted request.
      lineage = !d.parent && causes.size() <= 1 &&
                (causes.empty() || accepted_as(causes[0], model::RecordKind::Request));
    } else if (d.basis == CandidateBasis::Continuation) {
      // A Continuation names one accepted selection as Cause, and its parent must be among that
      // selection's chosen candidates.
      if (causes.size() == 1 && accepted_as(causes[0], model::RecordKind::Selection) && d.parent) {
        const auto chosen = read<model::SelectionData>(records_.at(causes[0])).selected;
        lineage = chosen && std::find(chosen->begin(), chosen->end(), *d.parent) != chosen->end();
      }
    } else {
      // Otherwise, for a Derivation, there is no parent, at least one Cause, and every Cause is an
      // accepted candidate or evaluation.
      lineage = !d.parent && !causes.empty();
      for (const Digest32& c : causes) {
        lineage &= accepted_as(c, model::RecordKind::Candidate) || accepted_as(c, model::RecordKind::Evaluation);
      }
    }
    return lineage ? "Accept" : "LineageInvalid";
  }
  std::optional<std::string> evaluation(const Record& r) {
    // The schema decides which payload form to read; any schema other than v1 is read as v2.
    const bool v1 = r.schema == model::schema_id("quillmar.evaluation.v1");
    const Digest32 c = v1 ? read<model::EvaluationData>(r).candidate : read<model::EvaluationDataV2>(r).candidate;
    if (!accepted_as(c, model::RecordKind::Candidate)) return "PayloadRefUnresolved";
    if (!has_ref(r, RefType::Use, c)) return "EvaluationInvalid";
    if (v1) return "Accept";
    const auto reqs = read<model::EvaluationDataV2>(r).requirements;
    for (size_t i = 0; i < reqs.size(); ++i) {
      // Strictly increasing, so a repeated requirement fails here.
      if (i > 0 && !(reqs[i - 1] < reqs[i])) return "EvaluationInvalid";
      if (!accepted_as(reqs[i], model::RecordKind::Requirement) || !has_ref(r, RefType::Use, reqs[i])) {
        return "EvaluationInvalid";
      }
    }
    return "Accept";
  }
  Digest32 candidate_of_evaluation(const Record& e) const {
    return e.schema == model::schema_id("quillmar.evaluation.v1") ? read<model::EvaluationData>(e).candidate
                                                                   : read<model::EvaluationDataV2>(e).candidate;
  }
  std::optional<std::string> selection(const Record& r) {
    const auto d = read<model::SelectionData>(r);
    const std::set<Digest32> considered(d.considered.begin(), d.considered.end());
    // Considered candidates must be non-empty and free of repeats.
    if (considered.empty() || considered.size() != d.considered.size()) return "SelectionInvalid";
    for (const Digest32& c : d.considered) {
      if (!accepted_as(c, model::RecordKind::Candidate)) return "PayloadRefUnresolved";
    }
    size_t used_evaluations = 0;
    for (const Digest32& u : targets(r, RefType::Use)) {
      // Uses of things other than accepted evaluations are passed over; a used evaluation of a
      // candidate not considered is refused.
      if (!accepted_as(u, model::RecordKind::Evaluation)) continue;
      if (!considered.contains(candidate_of_evaluation(records_.at(u)))) return "SelectionInvalid";
      ++used_evaluations;
    }
    std::set<Digest32> chosen;
    if (d.selected) {
      chosen.insert(d.selected->begin(), d.selected->end());
      if (chosen.empty() || chosen.size() != d.selected->size()) return "SelectionInvalid";
      for (const Digest32& c : chosen) {
        if (!considered.contains(c)) return "SelectionInvalid";
      }
      // Choosing needs a non-empty, distinct subset of considered, backed by at least one used
      // evaluation.
      if (used_evaluations == 0) return "SelectionInvalid";
    }
    const auto required = targets(r, RefType::Require);
    // The Require targets must be exactly the chosen set; with nothing selected no Require ref is
    // allowed.
    if (std::set<Digest32>(required.begin(), required.end()) != chosen) return "SelectionInvalid";
    const auto replaced = targets(r, RefType::Replace);
    // judge has already checked the single Replace target is an accepted selection; a
    // reaffirmation must keep its objective.
    if (!replaced.empty() && read<model::SelectionData>(records_.at(replaced[0])).objective != d.objective) {
      return "ReaffirmationInvalid";
    }
    return "Accept";
  }
  std::optional<std::string> retraction(const Record& r) {
    const Digest32 target = read<model::RetractionData>(r).target_id;
    if (!only_cause_is(r, target)) return "InvalidPayload";
    const Record& t = records_.at(target);
    // The target must be accepted and must not be a verdict or another retraction.
    if (!accepted_.contains(target) || t.kind == model::RecordKind::Verdict || t.kind == model::RecordKind::Retraction) {
      return "InvalidPayload";
    }
    if (r.author.id != t.author.id && r.author.id != kAdmin) return "AuthorRoleInvalid";
    return "Accept";
  }
  std::optional<std::string> action(const Record& r) {
    const auto d = read<model::ActionData>(r);
    if (!requests_.contains(d.request_id)) return "RequestMissing";
    if (read<model::RequestData>(records_.at(d.request_id)).scope != d.scope) return "InvalidPayload";
    // The capability is looked up by the author's id, the action's class and its scope, and must
    // still be live and unexpired.
    const auto c = capabilities_.find({r.author.id, d.action_class, d.scope});
    if (c == capabilities_.end() || !live(c->second)) return "CapabilityMissing";
    const auto cap = read<model::CapabilityData>(records_.at(c->second));
    if (cap.expiry && r.time >= *cap.expiry) return "CapabilityMissing";
    switch (cap.mode) {
      case model::CapabilityMode::Auto:
        return has_ref(r, RefType::Require, c->second) ? "Accept" : "AuthorityRefMissing";
      case model::CapabilityMode::Deny: return "CapabilityDenied";
      // Ask needs the approval search, which this reading leaves out, so the subject is undecided.
      default: return std::nullopt;
    }
  }
  std::optional<std::string> response(const Record& r) {
    const auto d = read<model::ResponseData>(r);
    if (!requests_.contains(d.request_id)) return "RequestMissing";
    // The turn must equal the number of accepted responses to the request so far, 0 for the first.
    if (d.turn_index != turns_[d.request_id]) return "InvalidPayload";
    if (d.closes_request && (open_per_request_.contains(d.request_id) || plans_.contains(d.request_id))) {
      return "InvalidPayload";
    }
    return "Accept";
  }
  std::optional<std::string> result(const Record& r) {
    const auto d = read<model::ResultData>(r);
    if (!actions_.contains(d.action_id)) return "ActionClosed";
    const bool external_schema = r.schema == model::schema_id("quillmar.result.external_receipt.v1");
    // An External action needs the receipt schema, and with it still fails, as no signature is
    // made; an Internal one must not use that schema.
    if (read<model::ActionData>(records_.at(d.action_id)).exec_mode == model::ExecMode::External) {
      if (!external_schema) return "ExternalReceiptRequired";
      return "SignatureMissing";  // the generator signs nothing
    }
    if (external_schema) return "InvalidPayload";
    return only_cause_is(r, d.action_id) ? "Accept" : "InvalidPayload";
  }
  std::optional<std::string> refusal(const Record& r) {
    const auto d = read<model::RefusalData>(r);
    const Record& t = records_.at(d.target_id);
    if (d.target_kind == model::RefusalTarget::Action) {
      if (t.kind != model::RecordKind::Action) return "InvalidPayload";
      // The target must be an open action or request of the declared kind and the only Cause.
      if (!actions_.contains(d.target_id)) return "ActionClosed";
    } else {
      if (t.kind != model::RecordKind::Request) return "InvalidPayload";
      if (!requests_.contains(d.target_id)) return "RequestMissing";
    }
    return only_cause_is(r, d.target_id) ? "Accept" : "InvalidPayload";
  }
  std::optional<std::string> usage(const Record& r) {
    const auto d = read<model::UsageData>(r);
    // The usage must name its own author as actor and a record already seen.
    if (d.actor != r.author.id || !records_.contains(d.used_record)) return "InvalidPayload";
    if (!accepted_as(d.consuming_record, model::RecordKind::Result) &&
        !accepted_as(d.consuming_record, model::RecordKind::Refusal)) {
      return "InvalidPayload";
    }
    const auto uses = targets(r, RefType::Use);
    // Exactly one Use ref, and it must name the used record.
    return uses.size() == 1 && uses[0] == d.used_record ? "Accept" : "InvalidPayload";
  }
  std::optional<std::string> plan(const Record& r) {
    const auto d = read<model::PlanData>(r);
    // The plan must have its request as only Cause and that request must be open, else
    // RequestMissing.
    if (!only_cause_is(r, d.request_id) || !requests_.contains(d.request_id)) return "RequestMissing";
    const auto is = [&](model::TaskStatus s) { return [s](const model::PlanTask& t) { return t.status == s; }; };
    const bool unfinished = std::any_of(d.tasks.begin(), d.tasks.end(), is(model::TaskStatus::Pending)) ||
                            std::any_of(d.tasks.begin(), d.tasks.end(), is(model::TaskStatus::Running));
    if (d.status == model::PlanStatus::Running && !unfinished) return "InvalidPayload";
    if (d.status == model::PlanStatus::Completed && !std::all_of(d.tasks.begin(), d.tasks.end(), is(model::TaskStatus::Done))) {
      return "InvalidPayload";
    }
    return "Accept";
  }

  // Every record seen, subjects and verdicts alike, by id.
  std::map<Digest32, Record> records_;
  std::set<Digest32> accepted_, retracted_, tainted_, requests_, plans_;
  // For each record, the accepted records that Use or Require it; taint follows these edges.
  std::map<Digest32, std::vector<Digest32>> dependents_;
  std::map<std::tuple<std::string, std::string, Digest32>, Digest32> capabilities_;  // live Capability by its key
  std::map<Digest32, Digest32> actions_;  // open Action to its Request
  // Accepted responses per request, and open actions per request (an entry only while above zero).
  std::map<Digest32, uint32_t> open_per_request_, turns_;
  // Keys held per request, and for each requirement its request and key, so a retraction can free
  // the key.
  std::map<Digest32, std::set<std::string>> keys_;
  std::map<Digest32, std::pair<Digest32, std::string>> requirement_of_;
};

// Number of seeds each property runs over.
constexpr uint32_t kLogs = 40;

// Makes the random logs of seeds 1 to kLogs and hands each, with its replay, to `check`; a replay
// that fails ends the test.
void for_each_random_log(const std::function<void(const LogBuilder&, const ReplayOutcome&)>& check) {
  for (uint32_t seed = 1; seed <= kLogs; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    LogBuilder b;
    // 80 subjects per log, so at least 160 records with their verdicts.
    RandomLog(b, seed).grow(80);
    const ReplayOutcome o = b.replay();
    // ASSERT returns from this function, so later seeds are not run either.
    ASSERT_FALSE(o.failed) << model::name(*o.reason) << " after " << o.checked_records;
    check(b, o);
  }
}

TEST(ReplayProperty, AgreesWithEveryRecordedVerdictAndRebuildsTheState) {
  size_t accepted = 0, rejected = 0, retracted = 0, unsound = 0, restored = 0, compromised = 0;
  for_each_random_log([&](const LogBuilder& b, const ReplayOutcome& o) {
    // Replay checks every record, subjects and verdicts alike.
    EXPECT_EQ(o.checked_records, b.records().size());
    EXPECT_EQ(o.retracted, b.state().retracted_records);
    EXPECT_EQ(o.tainted, b.state().tainted_records);
    // derive_state must rebuild from the records alone exactly the state the builder kept.
    auto derived = derive_state(b.records());
    ASSERT_TRUE(derived) << derived.error().message;
    EXPECT_EQ(*derived, b.state());
    EXPECT_EQ(o.standing, literal_standing(b.records(), b.state()));
    accepted += b.state().accepted_records.size();
    // Counted as half the records minus the accepted ones, which holds when each subject has one
    // verdict and only subjects are in the accepted set.
    rejected += b.records().size() / 2 - b.state().accepted_records.size();
    retracted += o.retracted.size();
    unsound += o.standing.unsound.size();
    restored += o.standing.restorations.size();
    compromised += o.standing.compromised.size();
  });
  // The generator must reach what the properties are about.
  EXPECT_GT(accepted, 1000u);
  // Over 40 logs of at least 80 subjects, i.e. at least 3200 subjects, more than 1000 accepted is
  // about one in three.
  EXPECT_GT(rejected, 500u);
  EXPECT_GT(retracted, 40u);
  EXPECT_GT(unsound, 20u);
  EXPECT_GT(restored, 5u);
  EXPECT_GT(compromised, 5u);
}

// Every verdict the log holds (and replay, which passed, reached again) equals the reference
// reading's wherever that reading decides, and the retracted and tainted sets of replay equal the
// ones the reference reading built from its own verdicts.
TEST(ReplayProperty, AgreesWithAReferenceReadingOfTheRules) {
  // How often each verdict name was decided, across all logs.
  std::map<std::string, size_t> decided;
  size_t undecided = 0;
  for_each_random_log([&](const LogBuilder& b, const ReplayOutcome& o) {
    ReferenceVerifier reference;
    const std::vector<Record>& records = b.records();
    // Subjects sit at even positions with their verdict right after.
    for (size_t i = 0; i + 1 < records.size(); i += 2) {
      const Record& subject = records[i];
      const auto v = model::read_payload_as<model::VerdictData>(
          std::string_view(reinterpret_cast<const char*>(records[i + 1].data.data()), records[i + 1].data.size()));
      ASSERT_TRUE(v.has_value());
      // A verdict with no reason means Accept.
      const std::string recorded = v->reason ? std::string(model::name(*v->reason)) : std::string("Accept");
      const std::optional<std::string> expected = reference.judge(subject);
      if (expected) {
        EXPECT_EQ(recorded, *expected) << "record " << i << ", a " << model::name(subject.kind);
        ++decided[*expected];
      } else {
        ++undecided;
      }
      // The reference applies its own verdict where it decided, so its state never borrows from
      // the verifier; only undecided subjects take the recorded verdict.
      reference.apply(subject, expected ? *expected == "Accept" : !v->reason);
      // Indexing the verdict after the subject keeps records_ in log order.
      reference.index_verdict(records[i + 1]);
    }
    // The reference sets are std::set, so they are already sorted like sorted().
    EXPECT_EQ(o.retracted.sorted(), std::vector<Digest32>(reference.retracted().begin(), reference.retracted().end()));
    EXPECT_EQ(o.tainted.sorted(), std::vector<Digest32>(reference.tainted().begin(), reference.tainted().end()));
  });
  // The reference reading must decide nearly every record and see every outcome the generator aims at.
  size_t total = 0;
  for (const auto& [name, count] : decided) total += count;
  // e.g. 3 undecided subjects need more than 300 decided ones.
  EXPECT_GT(total, 100 * undecided);
  for (const char* name : {"Accept", "AuthorRoleInvalid", "RefUnresolved", "ReplacementInvalid", "InvalidPayload",
                           "RequestMissing", "RequirementInvalid", "LineageInvalid", "PayloadRefUnresolved",
                           "EvaluationInvalid", "ActionClosed", "CapabilityMissing", "CapabilityDenied",
                           "AuthorityRefMissing", "SelectionInvalid", "ReaffirmationInvalid"}) {
    // decided[name] adds a zero for a name never reached, so an outcome the generator never
    // produced fails here.
    EXPECT_GE(decided[name], 3u) << name;
  }
}

// Any byte of any record's stored form changed: the record either no longer reads, or reads as
// a record replay refuses. Positions are drawn at random within a fixed budget.
TEST(ReplayProperty, AnyChangedByteMakesReplayFail) {
  // A fixed seed, so the changed positions are the same on every run.
  std::mt19937 rng(2024);
  size_t reparsed = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    LogBuilder b;
    // Seeds 101 to 106 with 40 subjects each, apart from the seeds of the other tests.
    RandomLog(b, 100 + seed).grow(40);
    const std::vector<Record> original = b.records();
    ASSERT_FALSE(b.replay().failed);
    for (int flip = 0; flip < 250; ++flip) {
      std::vector<Record> records = original;
      const size_t at = std::uniform_int_distribution<size_t>(0, records.size() - 1)(rng);
      // The changed byte is taken from the stored text of a random record, verdicts included.
      std::string stored = *model::canonical_record(records[at], model::RecordForm::Stored);
      const size_t byte = std::uniform_int_distribution<size_t>(0, stored.size() - 1)(rng);
      // Half the changes keep the text plausible (a digit for a digit, a letter for a letter),
      // so that many changed records still read and reach replay.
      const char was = stored[byte];
      // XOR with 1 to 255 never leaves the byte as it was.
      char now = static_cast<char>(was ^ std::uniform_int_distribution<int>(1, 255)(rng));
      if (flip % 2 == 0 && std::isdigit(static_cast<unsigned char>(was))) {
        // Even flips move a digit to another digit, e.g. '7' shifted by 5 gives (7 + 5) % 10 = 2,
        // so '2'; a lowercase letter moves to another lowercase letter the same way.
        now = static_cast<char>('0' + (was - '0' + std::uniform_int_distribution<int>(1, 9)(rng)) % 10);
      } else if (flip % 2 == 0 && std::islower(static_cast<unsigned char>(was))) {
        now = static_cast<char>('a' + (was - 'a' + std::uniform_int_distribution<int>(1, 25)(rng)) % 26);
      }
      stored[byte] = now;
      auto changed = model::parse_record(stored);
      // A change that no longer reads is already refused and is not counted.
      if (!changed) continue;
      ++reparsed;
      records[at] = *changed;
      const ReplayOutcome o = replay(records, b.rules());
      EXPECT_TRUE(o.failed) << "record " << at << ", byte " << byte << " of " << stored;
      // A failed replay must report no retracted or tainted records and an empty standing.
      EXPECT_TRUE(o.retracted.empty() && o.tainted.empty() && o.standing == Standing{});
    }
  }
  // Over 6 logs of 250 changes each, i.e. 1500, more than 300 must still read and reach replay.
  EXPECT_GT(reparsed, 300u);
}

}  // namespace
}  // namespace quillmar::verify

// A generated log of a realistic mix, built the way the writer builds one (complete, sign, seal,
// judge, append the Verdict, apply), for benchmarks of everything that replays a log.
//
// One episode per request, 16 subjects and their Verdicts: the request and a requirement; two
// root candidates and a continuation of the previous episode's choice; an evaluation of each
// (one of the extended shape, against the requirement); a Selection, which reaffirms the previous
// one after a retraction and every fourth episode (short chains of replacements); a plan, an action under the run's capability, its
// result, the completed plan, a usage and a summary; and the response that closes the request.
// Every tenth episode retracts an evaluation (its Selection becomes unsound and every later
// continuation compromised), every twenty-fifth a candidate.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "core/crypto/ed25519.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/model/signature.h"
#include "core/verify/evidence.h"
#include "core/verify/replay.h"
#include "core/verify/rules.h"

namespace quillmar::bench {

// Builds a log one subject at a time through add, which judges each record against index_ and
// state_, appends it with its Verdict and applies it, so the index and derived state always cover
// every record appended so far and each subject takes two slots, the subject then its Verdict.
class LogMix {
 public:
  // With `sign`, each actor's key comes from the SHA-256 of its name, so every run signs with the
  // same keys, and its public key is registered in the rules for the judge to check against.
  explicit LogMix(bool sign) : sign_(sign) {
    using model::AuthorRole;
    rules_.space = model::default_space_id();
    for (const model::SchemaInfo& s : model::known_schemas()) rules_.kind_schema_map.emplace(s.id, s.kind);
    const std::pair<const char*, AuthorRole> actors[] = {{"alice", AuthorRole::User},
                                                          {"planner", AuthorRole::Provider},
                                                          {"ops", AuthorRole::System},
                                                          {"runner", AuthorRole::Executor}};
    for (const auto& [actor, role] : actors) {
      rules_.author_roles.emplace(actor, role);
      if (!sign_) continue;
      auto key = crypto::SigningKey::from_seed(crypto::sha256(std::string_view(actor)));
      if (!key) die("no signing key");
      rules_.author_keys[actor] = {key->public_key()};
      keys_.emplace(actor, std::move(*key));
    }
    // The candidate retraction of every twenty-fifth episode is authored by ops, the actor listed
    // here.
    rules_.admin_retraction_actors = {"ops"};
    // Lesson is the only summary type episode writes.
    rules_.allowed_summary_types = {model::SummaryType::Lesson};
    rules_.max_context_records = 200;
  }

  // Appends episodes until the log holds at least `records` records.
  void grow_to(size_t records) {
    // The capability is added once, by ops, before the first episode; every later action requires
    // it and every usage cites it.
    if (!capability_) capability_ = add(capability(), "quillmar.capability.v1", "ops", {});
    while (records_.size() < records) episode();
  }

  const std::vector<model::Record>& records() const { return records_; }
  const verify::VerifierRules& rules() const { return rules_; }

 private:
  using Ref = model::Ref;
  static Ref cause(const Digest32& id) { return {model::RefType::Cause, id}; }
  static Ref use(const Digest32& id) { return {model::RefType::Use, id}; }
  static Ref require(const Digest32& id) { return {model::RefType::Require, id}; }
  static Ref replace(const Digest32& id) { return {model::RefType::Replace, id}; }

  // Each call advances the shared seed_ once per character and takes its top four bits, so the
  // output differs on every call but the whole log repeats from run to run.
  std::string hex(size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(length, '0');
    for (char& c : s) c = kHex[(seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL) >> 60];
    return s;
  }

  // Each call draws a fresh commit pair and a fresh 64-digit artifact digest, so no two candidates
  // carry the same payload.
  model::CandidateData candidate(model::CandidateBasis basis, std::optional<Digest32> parent) {
    model::CandidateData d;
    d.source.git = {model::GitAlgo::Sha1, hex(40), hex(40)};
    d.basis = basis;
    d.parent = parent;
    d.note = "retry fetch_index() with exponential back-off, at most 5 attempts; keep the 429 handling";
    d.artifacts = std::vector<model::ArtifactRef>{{"sha256-bytes", hex(64), "patch.diff"}};
    return d;
  }

  model::CapabilityData capability() {
    return {"planner", "run-tests", rules_.space, model::CapabilityMode::Auto, std::nullopt};
  }

  // An episode adds at least fourteen subjects, and sixteen once a previous selection exists, so
  // with Verdicts it appends 28 or 32 records, plus two per retraction; grow_to can therefore
  // overshoot its target by up to one episode.
  void episode() {
    ++episode_;
    const Digest32 request = add(model::RequestData{"make the nightly build green again", rules_.space, {}, std::nullopt},
                                 "quillmar.request.v1", "alice", {});
    const Digest32 requirement =
        add(model::RequirementData{"tests-pass", "every test of the suite passes", true, "a CI run", model::Provenance::UserAuthored},
            "quillmar.requirement.v1", "alice", {cause(request)});
    const Digest32 c1 = add(candidate(model::CandidateBasis::Root, std::nullopt), "quillmar.candidate.v1", "planner", {cause(request)});
    const Digest32 c2 = add(candidate(model::CandidateBasis::Root, std::nullopt), "quillmar.candidate.v1", "planner", {cause(request)});
    std::optional<Digest32> c3;
    // From the second episode on, a third candidate continues the previous choice and is caused by
    // the previous Selection.
    if (selection_) {
      c3 = add(candidate(model::CandidateBasis::Continuation, chosen_), "quillmar.candidate.v1", "planner", {cause(*selection_)});
    }
    const Digest32 e1 = add(model::EvaluationData{c1, "unit tests", "pytest -q", model::OutcomeWord::Passed},
                            "quillmar.evaluation.v1", "planner", {use(c1)});
    model::EvaluationDataV2 v2{c2, "integration tests", std::nullopt, model::ScoredValue{87, 2},
                               {"ci", "4.2", crypto::sha256(std::string_view("procedure")), std::nullopt},
                               model::EvaluationBasis::Recomputed, {}, {requirement}};
    const Digest32 e2 = add(v2, "quillmar.evaluation.v2", "planner", {use(c2), use(requirement)});
    std::vector<Digest32> considered{c1, c2};
    std::vector<Ref> selection_refs{use(e1), use(e2)};
    // The chosen candidate is the continuation when there is one, otherwise c1.
    Digest32 chosen = c1;
    if (c3) {
      const Digest32 e3 = add(model::EvaluationData{*c3, "unit tests", std::nullopt, model::OutcomeWord::Passed},
                              "quillmar.evaluation.v1", "planner", {use(*c3)});
      considered.push_back(*c3);
      selection_refs.push_back(use(e3));
      chosen = *c3;
    }
    selection_refs.push_back(require(chosen));
    // Reaffirm the previous choice right after it was found wrong, and now and then besides.
    if (selection_ && (episode_ % 10 == 1 || episode_ % 4 == 0)) selection_refs.push_back(replace(*selection_));
    const Digest32 selection = add(model::SelectionData{"ship the fix", considered, std::vector{chosen}, "best score"},
                                   "quillmar.selection.v1", "planner", selection_refs);
    // The plan starts Running with a Pending task; the second plan below replaces it as Completed
    // with the task Done and pointing at the result.
    const Digest32 plan = add(model::PlanData{request, {task(std::nullopt)}, model::PlanStatus::Running}, "quillmar.plan.v1",
                              "planner", {cause(request)});
    const Digest32 action =
        add(model::ActionData{request, "run-tests", rules_.space, model::ExecMode::Internal,
                              json::JsonObject{{"command", "pytest -q"}, {"timeout_s", uint64_t{600}}}},
            "quillmar.action.v1", "planner", {require(*capability_)});
    const Digest32 result = add(model::ResultData{action, model::ResultStatus::Success, "412 passed in 38.2s", std::nullopt},
                                "quillmar.result.v1", "runner", {cause(action)});
    add(model::PlanData{request, {task(result)}, model::PlanStatus::Completed}, "quillmar.plan.v1", "planner",
        {cause(request), replace(plan)});
    add(model::UsageData{"planner", *capability_, result, "authority", model::UsageOutcome::Done}, "quillmar.usage.v1",
        "planner", {use(*capability_)});
    add(model::SummaryData{model::SummaryType::Lesson, selection, rules_.space, {1, 2, 3, 4}}, "quillmar.summary.v1",
        "planner", {use(selection)});
    add(model::ResponseData{request, "the nightly build is green", 0, true}, "quillmar.response.v1", "planner", {});
    // Retractions come after this episode's Selection and summary are in, so they only change how
    // later records are judged.
    if (episode_ % 10 == 0) add(model::RetractionData{e1, "the run was flaky"}, "quillmar.retraction.v1", "planner", {cause(e1)});
    if (episode_ % 25 == 0) add(model::RetractionData{c2, "wrong tree"}, "quillmar.retraction.v1", "ops", {cause(c2)});
    // Updated last, so the next episode's continuation and replacement both point at this
    // episode's Selection and choice.
    selection_ = selection;
    chosen_ = chosen;
  }

  // The task is Done exactly when a result id is given, and carries that id as its result record.
  static model::PlanTask task(std::optional<Digest32> result) {
    model::PlanTask t;
    t.id = "run";
    t.description = "run the test suite";
    t.kind = model::TaskKind::Verify;
    t.tool_hint = "pytest";
    t.done_when = model::DoneWhen::ToolSuccess;
    t.status = result ? model::TaskStatus::Done : model::TaskStatus::Pending;
    t.result_record_id = result;
    return t;
  }

  // Reads the index and state as they stand during add, so derived evidence reflects every record
  // appended before the one being built.
  struct Lookup final : verify::EvidenceLookup {
    explicit Lookup(const LogMix& m) : m(m) {}
    const model::Record* find(const Digest32& id) const override { return m.index_.find(id); }
    bool in_good_standing(const Digest32& id) const override { return m.state_.live(id); }
    const LogMix& m;
  };

  // The schema is always named, and the author must be one of the constructor's four actors:
  // role_of is dereferenced and, when signing, keys_.at needs the author present.
  Digest32 add(const model::Payload& payload, std::string_view schema, const std::string& author, std::vector<Ref> refs) {
    model::Record r;
    r.space = rules_.space;
    r.thread = rules_.space;
    // Times follow the log's length: the first subject gets 1, its Verdict 2, the next subject 3.
    r.time = records_.size() + 1;
    r.author.id = author;
    r.author.type = *rules_.role_of(author);
    const model::SchemaInfo* info = model::find_schema_by_name(schema);
    r.kind = info->kind;
    r.schema = info->id;
    auto bytes = model::payload_bytes(payload);
    if (!bytes) die(bytes.error().message);
    r.data.assign(bytes->begin(), bytes->end());
    r.refs = model::normalize_refs(std::move(refs));
    // Evidence, and then the signature, are set before seal, which comes after every other field
    // of the record is in place.
    r.evidence = verify::derive_evidence(r.schema, r.refs, Lookup(*this));
    if (sign_) {
      auto sig = model::sign_record(r, keys_.at(author));
      if (!sig) die(sig.error().message);
      r.author.signature = std::move(*sig);
    }
    if (auto sealed = model::seal(r); !sealed) die(sealed.error().message);
    // Judged before the record is appended, against state that does not yet include it; any
    // rejection ends the program and names the episode.
    const verify::Judgement judgement = verify::judge(r, index_, rules_, state_);
    if (judgement) {
      die("episode " + std::to_string(episode_) + ": the mix's " + std::string(schema) + " was rejected " +
          std::string(model::name(*judgement)));
    }
    records_.push_back(std::move(r));
    // The Verdict takes the time after its subject, which keeps the next subject's time equal to
    // the log's length plus one.
    auto verdict = verify::build_verdict(records_.back(), records_.back().time + 1, judgement);
    if (!verdict) die(verdict.error().message);
    records_.push_back(std::move(*verdict));
    // Synced after both records are appended, so apply and the next judgement can find them.
    index_.sync(records_);
    const model::Record& subject = records_[records_.size() - 2];
    // Applying the subject updates state_, so later live checks see retractions and later
    // judgements see this record.
    if (auto applied = verify::apply(state_, subject, judgement, index_); !applied) die(applied.error().message);
    return subject.id;
  }

  bool sign_;
  verify::VerifierRules rules_;
  std::map<std::string, crypto::SigningKey> keys_;
  std::vector<model::Record> records_;
  verify::RecordIndex index_;
  verify::DerivedState state_;
  // capability_ is set once in grow_to; selection_ holds the most recent episode's Selection and
  // stays empty until the first episode ends.
  std::optional<Digest32> capability_, selection_;
  // Read only when selection_ is set, so its zero start value is never used.
  Digest32 chosen_{};
  // Counts episodes from 1, incremented at the start of each.
  uint64_t episode_ = 0;
  uint64_t seed_ = 0x9e3779b97f4a7c15ULL;
};

}  // namespace quillmar::bench

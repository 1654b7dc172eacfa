// An in-memory log for tests, built the way the writer builds one: each subject is completed
// (time, space, thread, canonical refs, derived evidence, signature, id), judged against the log
// so far, appended with the Verdict that `build_verdict` makes, and applied. A test describes only
// what matters to it:
//
//   LogBuilder b;
//   const Digest32 req = b.add({.payload = request_data()}).id;
//   const Digest32 cand = b.add({.payload = candidate_data(), .refs = {cause(req)}}).id;
//   EXPECT_EQ(outcome(b.add({.payload = evaluation_data(cand)}).judgement), "EvaluationInvalid");
//
// The kind follows from the payload, the schema from the kind, the author from the kind (see
// `default_author`) and the role from the rules. Every default can be overridden, also to make
// records the writer would never make (refs out of order, wrong evidence, foreign space, raw bytes).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/digest.h"
#include "core/crypto/ed25519.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/model/signature.h"
#include "core/verify/evidence.h"
#include "core/verify/replay.h"
#include "core/verify/rules.h"

namespace quillmar::testing {

using model::Ref;
using model::RefType;
using verify::Judgement;
using verify::ReasonCode;

// The actors of `test_rules`, one per role, plus a second Provider and an admin of retractions.
inline constexpr std::string_view kUser = "user";
inline constexpr std::string_view kAgent = "agent";
inline constexpr std::string_view kOtherAgent = "agent2";
inline constexpr std::string_view kSystem = "system";
inline constexpr std::string_view kExecutor = "executor";
inline constexpr std::string_view kAdmin = "admin";  // a System actor allowed to retract anyone's records

// Every known schema mapped to its kind, one role per actor above, every summary type allowed,
// no thresholds, no pinned keys, the default space, and the defaults of the optional fields.
inline verify::VerifierRules test_rules() {
  verify::VerifierRules r;
  r.space = model::default_space_id();
  for (const model::SchemaInfo& s : model::known_schemas()) r.kind_schema_map.emplace(s.id, s.kind);
  r.author_roles = {{std::string(kUser), model::AuthorRole::User},
                    {std::string(kAgent), model::AuthorRole::Provider},
                    {std::string(kOtherAgent), model::AuthorRole::Provider},
                    {std::string(kSystem), model::AuthorRole::System},
                    {std::string(kExecutor), model::AuthorRole::Executor},
                    {std::string(kAdmin), model::AuthorRole::System}};
  r.admin_retraction_actors = {std::string(kAdmin)};
  r.allowed_summary_types = {model::SummaryType::Procedure, model::SummaryType::Pattern, model::SummaryType::Lesson,
                             model::SummaryType::StateSnapshot};
  r.max_context_records = 100;
  return r;
}

// "Accept", or the reason code's name: what a verdict says, readable in a failed expectation.
inline std::string outcome(const Judgement& j) { return j ? std::string(model::name(*j)) : std::string("Accept"); }

inline Ref cause(const Digest32& id) { return {RefType::Cause, id}; }
inline Ref use(const Digest32& id) { return {RefType::Use, id}; }
inline Ref require(const Digest32& id) { return {RefType::Require, id}; }
inline Ref replace(const Digest32& id) { return {RefType::Replace, id}; }

// ---- payloads with sensible defaults ----

inline std::string hex_of_length(size_t length, uint64_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(length, '0');
  for (size_t i = 0; i < length; ++i) s[i] = kHex[(seed * 2654435761u + i * 7) % 16];
  return s;
}

inline model::RequestData request_data(std::optional<Digest32> parent = std::nullopt,
                                       std::string objective = "make the nightly build green") {
  return {std::move(objective), model::default_space_id(), {}, parent};
}

inline model::RequirementData requirement_data(std::string key = "tests-pass",
                                               model::Provenance provenance = model::Provenance::UserAuthored) {
  return {std::move(key), "the test suite passes", true, std::nullopt, provenance};
}

inline model::CandidateData candidate_data(model::CandidateBasis basis = model::CandidateBasis::Root,
                                           std::optional<Digest32> parent = std::nullopt, uint64_t seed = 1) {
  model::CandidateData d;
  d.source.git = {model::GitAlgo::Sha1, hex_of_length(40, seed), std::nullopt};
  d.basis = basis;
  d.parent = parent;
  return d;
}

inline model::CandidateData manifest_candidate_data(uint64_t seed = 1) {
  model::CandidateData d = candidate_data(model::CandidateBasis::Root, std::nullopt, seed);
  d.source.manifest_hash = crypto::sha256(std::string_view("manifest"));
  d.source.binding = model::BindingMode::Manifest;
  return d;
}

inline model::EvaluationData evaluation_data(const Digest32& candidate,
                                             model::OutcomeWord outcome = model::OutcomeWord::Passed) {
  return {candidate, "unit tests", std::nullopt, outcome};
}

inline model::EvaluationDataV2 evaluation_v2_data(const Digest32& candidate, std::vector<Digest32> requirements = {}) {
  model::EvaluationDataV2 d;
  d.candidate = candidate;
  d.criterion = "unit tests";
  d.outcome = model::OutcomeWord::Passed;
  d.evaluator = {"ci", std::nullopt, std::nullopt, std::nullopt};
  d.basis = model::EvaluationBasis::Recomputed;
  d.requirements = std::move(requirements);
  return d;
}

inline model::SelectionData selection_data(std::vector<Digest32> considered,
                                           std::optional<std::vector<Digest32>> chosen,
                                           std::string objective = "ship the fix") {
  return {std::move(objective), std::move(considered), std::move(chosen), std::nullopt};
}

inline model::RetractionData retraction_data(const Digest32& target) { return {target, "it was wrong"}; }

inline model::ActionData action_data(const Digest32& request, std::string action_class = "deploy",
                                     model::ExecMode mode = model::ExecMode::Internal) {
  return {request, std::move(action_class), model::default_space_id(), mode,
          json::JsonObject{{"target", "staging"}, {"attempts", uint64_t{3}}}};
}

inline model::ResponseData response_data(const Digest32& request, uint32_t turn = 0, bool closes = false) {
  return {request, "done", turn, closes};
}

inline model::ResultData result_data(const Digest32& action) {
  return {action, model::ResultStatus::Success, "deployed", std::nullopt};
}

inline model::SummaryData summary_data(const Digest32& subject,
                                       model::SummaryType type = model::SummaryType::Lesson) {
  return {type, subject, model::default_space_id(), {1, 2, 3}};
}

inline model::CapabilityData capability_data(std::string actor = std::string(kAgent),
                                             model::CapabilityMode mode = model::CapabilityMode::Auto,
                                             std::optional<uint64_t> expiry = std::nullopt,
                                             std::string action_class = "deploy") {
  return {std::move(actor), std::move(action_class), model::default_space_id(), mode, expiry};
}

// An approval of one action, by its digest.
inline model::ApprovalData exact_approval_data(const Digest32& digest, std::string actor = std::string(kAgent),
                                               std::optional<uint64_t> expiry = std::nullopt) {
  return {digest, std::nullopt, model::default_space_id(), std::move(actor), expiry};
}

// An approval of a class of actions, for one actor or (nullopt) any.
inline model::ApprovalData class_approval_data(std::optional<std::string> actor = std::string(kAgent),
                                               std::optional<uint64_t> expiry = std::nullopt,
                                               std::string action_class = "deploy") {
  return {std::nullopt, std::move(action_class), model::default_space_id(), std::move(actor), expiry};
}

inline model::UsageData usage_data(const Digest32& used, const Digest32& consuming,
                                   std::string actor = std::string(kAgent)) {
  return {std::move(actor), used, consuming, "context", model::UsageOutcome::Done};
}

inline model::RefusalData refusal_data(const Digest32& target, model::RefusalTarget kind) {
  return {target, kind, std::nullopt};
}

inline model::PlanTask plan_task(std::string id, model::TaskStatus status = model::TaskStatus::Pending,
                                 std::vector<std::string> depends_on = {}) {
  model::PlanTask t;
  t.id = std::move(id);
  t.description = "a step";
  t.status = status;
  t.depends_on = std::move(depends_on);
  return t;
}

inline model::PlanData plan_data(const Digest32& request, std::vector<model::PlanTask> tasks = {plan_task("t1")},
                                 model::PlanStatus status = model::PlanStatus::Running) {
  return {request, std::move(tasks), status};
}

inline model::ArtifactRef artifact(std::string scheme = "sha256-bytes", char fill = 'a',
                                   std::optional<std::string> name = std::nullopt) {
  return {std::move(scheme), std::string(64, fill), std::move(name)};
}

// ---- the builder ----

// The kind a payload belongs to and the schema it is written under unless a test says otherwise.
inline model::RecordKind kind_of(const model::Payload& p) {
  using K = model::RecordKind;
  static constexpr K kKinds[] = {K::Request,   K::Requirement, K::Candidate, K::Evaluation, K::Evaluation,
                                 K::Selection, K::Retraction,  K::Verdict,   K::Action,     K::Response,
                                 K::Result,    K::Summary,     K::Approval,  K::Capability, K::Usage,
                                 K::Refusal,   K::Plan};
  static_assert(std::size(kKinds) == std::variant_size_v<model::Payload>);
  return kKinds[p.index()];
}

inline std::string_view default_schema(const model::Payload& p) {
  static constexpr std::string_view kSchemas[] = {
      "quillmar.request.v1",    "quillmar.requirement.v1", "quillmar.candidate.v1",  "quillmar.evaluation.v1",
      "quillmar.evaluation.v2", "quillmar.selection.v1",   "quillmar.retraction.v1", "quillmar.verdict.v1",
      "quillmar.action.v1",     "quillmar.response.v1",    "quillmar.result.v1",     "quillmar.summary.v1",
      "quillmar.approval.v1",   "quillmar.capability.v1",  "quillmar.usage.v1",      "quillmar.refusal.v1",
      "quillmar.plan.v1"};
  static_assert(std::size(kSchemas) == std::variant_size_v<model::Payload>);
  return kSchemas[p.index()];
}

// The actor who usually authors a kind under `test_rules`.
inline std::string_view default_author(model::RecordKind kind) {
  using K = model::RecordKind;
  switch (kind) {
    case K::Request:
    case K::Requirement:
    case K::Approval: return kUser;
    case K::Result: return kExecutor;
    case K::Capability:
    case K::Refusal: return kSystem;
    case K::Verdict: return "verifier";
    default: return kAgent;
  }
}

// What a test says about one subject; everything left out takes the writer's value.
struct Draft {
  model::Payload payload;
  std::vector<Ref> refs;
  std::optional<std::string> author;        // default_author of the kind
  std::optional<model::AuthorRole> role;    // the rules' role of the author
  std::optional<model::RecordKind> kind;    // kind_of the payload
  std::optional<std::string> schema;        // default_schema of the payload
  std::optional<std::string> data;          // raw payload bytes instead of the canonical ones
  std::optional<model::EvidenceClass> evidence;  // the derived class
  std::optional<Digest32> space;            // the rules' space
  std::optional<Digest32> thread;           // the space, as the writer sets it
  bool keep_ref_order = false;              // refs exactly as given: no sorting, no removal of repeats
  bool unsigned_ = false;                   // no signature even when the author has a key
};

class LogBuilder {
 public:
  struct Added {
    Digest32 id;
    Judgement judgement;
    bool accepted() const { return !judgement; }
  };

  explicit LogBuilder(verify::VerifierRules rules = test_rules()) : rules_(std::move(rules)) {}

  // Signs every later record of `actor` with a key made from `seed_byte`; returns its public key
  // (to pin it in rules).
  Digest32 sign_as(std::string_view actor, uint8_t seed_byte) {
    std::array<uint8_t, 32> seed;
    seed.fill(seed_byte);
    auto key = crypto::SigningKey::from_seed(seed);
    EXPECT_TRUE(key.has_value());
    const Digest32 public_key = key->public_key();
    keys_.insert_or_assign(std::string(actor), std::move(*key));
    return public_key;
  }

  // The subject as the writer would complete it, at the next time of the log; not judged.
  model::Record make(const Draft& d) const {
    model::Record r;
    r.space = d.space.value_or(rules_.space);
    r.thread = d.thread.value_or(r.space);
    r.time = records_.size() + 1;
    r.kind = d.kind.value_or(kind_of(d.payload));
    const std::string author = d.author.value_or(std::string(default_author(r.kind)));
    r.author.id = author;
    r.author.type = d.role.value_or(rules_.role_of(author).value_or(model::AuthorRole::User));
    r.schema = model::schema_id(d.schema.value_or(std::string(default_schema(d.payload))));
    if (d.data) {
      r.data.assign(d.data->begin(), d.data->end());
    } else {
      auto bytes = model::payload_bytes(d.payload);
      EXPECT_TRUE(bytes.has_value());
      if (bytes) r.data.assign(bytes->begin(), bytes->end());
    }
    r.refs = d.keep_ref_order ? d.refs : model::normalize_refs(d.refs);
    r.evidence = d.evidence.value_or(verify::derive_evidence(r.schema, r.refs, Lookup{*this}));
    if (auto key = keys_.find(author); key != keys_.end() && !d.unsigned_) {
      auto sig = model::sign_record(r, key->second);
      EXPECT_TRUE(sig.has_value());
      if (sig) r.author.signature = *sig;
    }
    EXPECT_TRUE(model::seal(r).has_value());
    return r;
  }

  // Judges a completed subject against the log so far, appends it and its Verdict, applies it.
  Added append(const model::Record& subject) {
    index_.sync(records_);
    const Judgement j = verify::judge(subject, index_, rules_, state_);
    records_.push_back(subject);
    auto verdict = verify::build_verdict(subject, subject.time + 1, j);
    EXPECT_TRUE(verdict.has_value());
    if (verdict) records_.push_back(std::move(*verdict));
    index_.sync(records_);
    const size_t position = records_.size() - 2;
    EXPECT_TRUE(verify::apply(state_, records_[position], j, index_).has_value());
    state_.applied_up_to = records_.back().time;
    return {subject.id, j};
  }

  Added add(const Draft& d) { return append(make(d)); }

  // Adds a record the test needs in place and fails the test when it is not accepted.
  Digest32 accepted(const Draft& d) {
    const Added a = add(d);
    EXPECT_EQ(outcome(a.judgement), "Accept") << "a setup record of kind " << model::name(kind_of(d.payload));
    return a.id;
  }

  const std::vector<model::Record>& records() const { return records_; }
  const verify::DerivedState& state() const { return state_; }
  const verify::RecordIndex& index() {
    index_.sync(records_);
    return index_;
  }
  const verify::VerifierRules& rules() const { return rules_; }
  verify::VerifierRules& rules() { return rules_; }
  verify::ReplayOutcome replay() const { return verify::replay(records_, rules_); }

  // ---- the usual records, accepted ----

  Digest32 request() { return accepted({.payload = request_data()}); }
  Digest32 root_candidate(uint64_t seed = 1) { return accepted({.payload = candidate_data(model::CandidateBasis::Root, std::nullopt, seed)}); }
  Digest32 evaluation(const Digest32& candidate) {
    return accepted({.payload = evaluation_data(candidate), .refs = {use(candidate)}});
  }
  // A Selection that considers `considered`, chooses `chosen` and Uses `evaluations`.
  Digest32 selection(const std::vector<Digest32>& considered, const std::vector<Digest32>& chosen,
                     const std::vector<Digest32>& evaluations, std::optional<Digest32> replaces = std::nullopt) {
    std::vector<Ref> refs;
    for (const Digest32& e : evaluations) refs.push_back(use(e));
    for (const Digest32& c : chosen) refs.push_back(require(c));
    if (replaces) refs.push_back(replace(*replaces));
    return accepted({.payload = selection_data(considered, chosen), .refs = refs});
  }
  // A candidate, its evaluation and a Selection choosing it: returns {candidate, evaluation, selection}.
  std::array<Digest32, 3> chosen_candidate(uint64_t seed = 1) {
    const Digest32 c = root_candidate(seed);
    const Digest32 e = evaluation(c);
    return {c, e, selection({c}, {c}, {e})};
  }
  Digest32 continuation(const Digest32& anchor, const Digest32& parent, uint64_t seed = 2) {
    return accepted({.payload = candidate_data(model::CandidateBasis::Continuation, parent, seed), .refs = {cause(anchor)}});
  }
  Digest32 retract(const Digest32& target, std::string_view author) {
    return accepted({.payload = retraction_data(target), .refs = {cause(target)}, .author = std::string(author)});
  }

 private:
  struct Lookup final : verify::EvidenceLookup {
    explicit Lookup(const LogBuilder& b) : b(b) {}
    // The index covers every record appended so far (append syncs it last).
    const model::Record* find(const Digest32& id) const override { return b.index_.find(id); }
    bool in_good_standing(const Digest32& id) const override { return b.state_.live(id); }
    const LogBuilder& b;
  };

  verify::VerifierRules rules_;
  std::vector<model::Record> records_;
  verify::RecordIndex index_;
  verify::DerivedState state_;
  std::map<std::string, crypto::SigningKey, std::less<>> keys_;
};

// One judgement to check: `run` builds what the case needs on a fresh builder (after `rules` has
// adjusted its rules) and returns the judgement of the record under test.
struct JudgementCase {
  std::string name;
  std::function<Judgement(LogBuilder&)> run;
  std::string expected;  // "Accept" or a reason code name
  std::function<void(verify::VerifierRules&)> rules = {};
};

// Runs each case and checks its judgement; then replays the log the case made, which must agree
// with every verdict the builder recorded.
inline void expect_judgements(std::span<const JudgementCase> cases) {
  for (const JudgementCase& c : cases) {
    LogBuilder b;
    if (c.rules) c.rules(b.rules());
    EXPECT_EQ(outcome(c.run(b)), c.expected) << c.name;
    const verify::ReplayOutcome o = b.replay();
    EXPECT_FALSE(o.failed) << c.name << ": replay disagrees with "
                           << (o.reason ? model::name(*o.reason) : std::string_view("?")) << " after "
                           << o.checked_records << " records";
  }
}

}  // namespace quillmar::testing

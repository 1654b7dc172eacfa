// Generated logs for the benchmarks that validate whole receipts: every record completed and judged
// the way the writer does it (time, canonical refs, derived evidence, id, judgement, Verdict), so a
// receipt of them validates Clean and every clause of the profiles has something to read.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/digest.h"

#include "bench/fixtures.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/receipt/receipt.h"
#include "core/verify/evidence.h"
#include "core/verify/replay.h"
#include "core/verify/rules.h"

namespace quillmar::bench {

// `length` hex digits that differ with `seed`: commit names and the like.
inline std::string hex_text(size_t length, uint64_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(length, '0');
  for (size_t i = 0; i < length; ++i) s[i] = kHex[(seed * 2654435761u + i * 7) % 16];
  return s;
}

class LogMaker {
 public:
  LogMaker() {
    using model::AuthorRole;
    using model::EvidenceClass;
    using model::RecordKind;
    rules_.space = model::default_space_id();
    for (const model::SchemaInfo& s : model::known_schemas()) rules_.kind_schema_map.emplace(s.id, s.kind);
    rules_.author_roles = {{"alice", AuthorRole::User}, {"agent:planner-7", AuthorRole::Provider},
                           {"ci:runner-3", AuthorRole::Executor}};
    rules_.evidence_thresholds = {{RecordKind::Candidate, EvidenceClass::Reported},
                                  {RecordKind::Evaluation, EvidenceClass::Reported},
                                  {RecordKind::Selection, EvidenceClass::Inferred}};
    rules_.max_context_records = 200;
  }

  // One delivery: a Request with a required Requirement, a Candidate with two artifacts, an
  // extended Evaluation of it by CI citing them, and a Selection that chooses it: ten records.
  void delivery(uint64_t n) {
    using model::RefType;
    const std::string tag = std::to_string(n);
    const Digest32 request = add("alice", model::RequestData{"make the nightly build green, attempt " + tag,
                                                             rules_.space, {}, std::nullopt}, {});
    const Digest32 requirement = add("alice", model::RequirementData{"tests-pass", "the whole suite passes on CI", true,
                                                                    "a CI run log", model::Provenance::UserAuthored},
                                     {{RefType::Cause, request}});
    std::vector<model::ArtifactRef> artifacts = {
        {"sha256-bytes", crypto::to_lower_hex(crypto::sha256("patch " + tag)), "fix.patch"},
        {"sha256-bytes", crypto::to_lower_hex(crypto::sha256("log " + tag)), "ci.log"},
    };
    std::sort(artifacts.begin(), artifacts.end());
    model::CandidateData candidate;
    candidate.source.git = {model::GitAlgo::Sha1, crypto::to_lower_hex(crypto::sha256(tag)).substr(0, 40), std::nullopt};
    candidate.note = "Patch the retry loop in fetch_index() to back off exponentially and cap attempts at 5; "
                     "the 429 responses cluster within 200 ms. Attempt " + tag;
    candidate.artifacts = artifacts;
    const Digest32 c = add("agent:planner-7", candidate, {{RefType::Cause, request}});
    model::EvaluationDataV2 evaluation;
    evaluation.candidate = c;
    evaluation.criterion = "unit and integration tests";
    evaluation.procedure = "pytest -q";
    evaluation.evaluator = {"ci:runner-3", "2.4.1", crypto::sha256("procedure"), crypto::sha256("input " + tag)};
    evaluation.evidence = artifacts;
    evaluation.requirements = {requirement};
    const Digest32 e = add("ci:runner-3", evaluation, {{RefType::Use, c}, {RefType::Use, requirement}},
                           "quillmar.evaluation.v2");
    add("agent:planner-7", model::SelectionData{"ship the fix", {c}, std::vector{c}, "all tests pass"},
        {{RefType::Use, e}, {RefType::Require, c}});
  }

  // One round of an agent fixing a test: a Request, then three git-bound Candidates, each evaluated
  // by CI (the plain Evaluation shape) right after it: fourteen records.
  void evolution_round(uint64_t n) {
    using model::RefType;
    const std::string tag = std::to_string(n);
    const Digest32 request = add("alice", model::RequestData{"Fix the flaky fetch test in round " + tag +
                                                                 ": retries collide with the rate limiter's window",
                                                             rules_.space, {}, std::nullopt}, {});
    for (uint64_t c = 0; c < 3; ++c) {
      model::CandidateData candidate;
      const std::string commit = crypto::to_lower_hex(crypto::sha256(tag + "/" + std::to_string(c)));
      candidate.source.git = {model::GitAlgo::Sha1, commit.substr(0, 40), commit.substr(24, 40)};
      candidate.note = "Back off exponentially in fetch_index() and cap attempts at " + std::to_string(c + 3) +
                       "; the 429 responses cluster within 200 ms";
      const Digest32 cand = add("agent:planner-7", candidate, {{RefType::Cause, request}});
      add("ci:runner-3",
          model::EvaluationData{cand, "tests/test_fetch.py passes 50 runs in a row",
                                "pytest -x --count=50 tests/test_fetch.py", model::OutcomeWord::Passed},
          {{RefType::Use, cand}}, "quillmar.evaluation.v1");
    }
  }

  // Completes a record of `payload` by `author` (its role from the rules) with `refs`, judges it,
  // appends it and its Verdict, and applies it; a rejection ends the program. The schema is the
  // payload's first version unless named.
  Digest32 add(std::string author, const model::Payload& payload, std::vector<model::Ref> refs,
               std::string_view schema = {}) {
    static constexpr std::string_view kSchemas[] = {"quillmar.request.v1", "quillmar.requirement.v1",
                                                    "quillmar.candidate.v1", "", "", "quillmar.selection.v1"};
    if (schema.empty()) schema = kSchemas[payload.index()];
    const model::SchemaInfo* info = model::find_schema_by_name(schema);
    if (info == nullptr) die("no schema named " + std::string(schema));
    model::Record r;
    r.space = rules_.space;
    r.thread = r.space;
    r.time = records_.size() + 1;
    r.kind = info->kind;
    r.author.type = *rules_.role_of(author);
    r.author.id = std::move(author);
    r.schema = info->id;
    auto data = model::payload_bytes(payload);
    if (!data) die(data.error().message);
    r.data.assign(data->begin(), data->end());
    r.refs = model::normalize_refs(std::move(refs));
    index_.sync(records_);
    r.evidence = verify::derive_evidence(r.schema, r.refs, Lookup(*this));
    if (auto sealed = model::seal(r); !sealed) die(sealed.error().message);
    const verify::Judgement j = verify::judge(r, index_, rules_, state_);
    if (j) die("the generated " + std::string(schema) + " record is rejected: " + std::string(model::name(*j)));
    records_.push_back(std::move(r));
    auto verdict = verify::build_verdict(records_.back(), records_.back().time + 1, j);
    if (!verdict) die(verdict.error().message);
    records_.push_back(std::move(*verdict));
    for (size_t i = records_.size() - 2; i < records_.size(); ++i) {
      auto stored = model::canonical_record(records_[i], model::RecordForm::Stored);
      if (!stored) die(stored.error().message);
      record_bytes_ += stored->size();
    }
    index_.sync(records_);
    if (auto applied = verify::apply(state_, records_[records_.size() - 2], j, index_); !applied) {
      die(applied.error().message);
    }
    state_.applied_up_to = records_.back().time;
    return records_[records_.size() - 2].id;
  }

  size_t size() const { return records_.size(); }
  const std::vector<model::Record>& records() const { return records_; }
  // The length of the receipt `take_receipt` would give now.
  uint64_t receipt_size() const {
    if (empty_receipt_size_ == 0) {
      auto empty = receipt::serialize_receipt(receipt::export_receipt({}, rules_));
      if (!empty) die(empty.error().message);
      empty_receipt_size_ = empty->size();
    }
    return empty_receipt_size_ + record_bytes_ + (records_.empty() ? 0 : records_.size() - 1);
  }
  const verify::VerifierRules& rules() const { return rules_; }

  // The canonical receipt bytes of the log; the maker is left empty and its memory returned.
  std::string take_receipt() {
    auto bytes = receipt::serialize_receipt(receipt::export_receipt(records_, rules_));
    if (!bytes) die(bytes.error().message);
    *this = LogMaker();
    malloc_trim(0);
    return std::move(*bytes);
  }

 private:
  struct Lookup final : verify::EvidenceLookup {
    explicit Lookup(const LogMaker& m) : m(m) {}
    const model::Record* find(const Digest32& id) const override { return m.index_.find(id); }
    bool in_good_standing(const Digest32& id) const override { return m.state_.live(id); }
    const LogMaker& m;
  };

  verify::VerifierRules rules_;
  std::vector<model::Record> records_;
  verify::RecordIndex index_;
  verify::DerivedState state_;
  uint64_t record_bytes_ = 0;  // of the stored forms, as the receipt writes them
  mutable uint64_t empty_receipt_size_ = 0;
};

}  // namespace quillmar::bench

// Queries over a log written by the log writer: the log directory, read as it stands, and the
// receipt exported from it (written out as bytes and read back) give the same answer to every
// query about every record; a context kept from before a commit is not the log after it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/log/log_snapshot.h"
#include "core/queries/queries.h"
#include "core/receipt/receipt.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/test_support.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::queries {
namespace {

using namespace testing;
using model::CandidateBasis;

// A draft as the writer's callers make one: the kind, schema and author the payload calls for.
log::RecordDraft draft(const verify::VerifierRules& rules, const model::Payload& payload, std::vector<Ref> refs,
                       std::optional<std::string> author = std::nullopt) {
  log::RecordDraft d;
  d.kind = kind_of(payload);
  const std::string who = author.value_or(std::string(default_author(d.kind)));
  // An author the rules give no role is written as User.
  d.author = {who, rules.role_of(who).value_or(model::AuthorRole::User), std::nullopt};
  d.space = rules.space;
  d.thread = rules.space;
  d.schema = model::schema_id(default_schema(payload));
  d.data = payload_of(payload);
  d.refs = std::move(refs);
  return d;
}

// Folds success and failure into one string, so two answer lists compare with a single EXPECT_EQ,
// errors included.
std::string outcome_text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message; }

// Every query about every record, and about one id the log does not hold; frontier; selected for
// each objective given.
std::vector<std::string> every_answer(const QueryContext& ctx, const std::vector<std::string>& objectives) {
  std::vector<Digest32> ids;
  for (const model::Record& r : ctx.records()) ids.push_back(r.id);
  ids.push_back(filled(0x77));
  // The list holds frontier, then five queries per id, then one selected per objective. With 10
  // records and 3 objectives that is 1 + 5·11 + 3 = 59 entries.
  std::vector<std::string> out{outcome_text(frontier(ctx))};
  for (const Digest32& id : ids) {
    for (QueryName name : {QueryName::Descent, QueryName::Descendants, QueryName::Siblings, QueryName::Standing,
                           QueryName::Evidence}) {
      Query q;
      q.name = name;
      q.id = id;
      out.push_back(outcome_text(run_query(ctx, q)));
    }
  }
  for (const std::string& o : objectives) out.push_back(outcome_text(selected(ctx, o)));
  return out;
}

TEST(QueriesOverALog, DirectoryAndReceiptAnswerAlike) {
  const verify::VerifierRules rules = test_rules();
  // Selections only ever use the first two objectives. The third differs from the first only in
  // case and is asked about but never written.
  const std::vector<std::string> objectives = {"ship the fix", "ship the docs", "Ship the fix"};
  // Fixed seeds make each run build the same log, so a failure can be replayed by its seed.
  for (uint64_t seed : {1u, 2u, 3u}) {
    TempDir dir(TempDir::Where::Memory);
    OpenWriter w = open_writer(dir.path(), rules);
    ASSERT_TRUE(w.writer);
    std::mt19937_64 rng(seed);
    std::vector<Digest32> candidates, evaluations, selections;
    // Needs a non-empty vector. A step that reaches a later branch always has a candidate, since
    // an empty list forces the first branch.
    const auto pick = [&](const std::vector<Digest32>& v) { return v[rng() % v.size()]; };
    const auto commit = [&](const log::RecordDraft& d) {
      auto out = w.writer->commit(d, rules, w.state);
      EXPECT_TRUE(out) << out.error().message;
      // A failed commit yields nothing, so accepted() is false and no id is kept.
      return out ? std::optional<log::CommitOutcome>(*out) : std::nullopt;
    };
    const auto accepted = [](const std::optional<log::CommitOutcome>& o) {
      return o && o->result == model::VerdictResult::Accept;
    };
    const Digest32 request = commit(draft(rules, request_data(), {}))->id;
    uint64_t n = 10;
    for (int step = 0; step < 70; ++step) {
      // A roll picks the branch: 0 a root candidate, 1–2 an evaluation, 3 a selection, 4–5 a
      // continuation, 6–7 a derivation, 8 a retraction. A roll whose list is empty falls through.
      // For example, 3 with no evaluations becomes a continuation if there are selections, else a
      // derivation.
      const unsigned what = rng() % 9;
      if (candidates.empty() || what == 0) {
        // n rises by one per candidate, so no two candidate drafts carry the same value.
        auto o = commit(draft(rules, candidate_data(CandidateBasis::Root, std::nullopt, ++n), {cause(request)}));
        if (accepted(o)) candidates.push_back(o->id);
      } else if (what <= 2) {
        const Digest32 c = pick(candidates);
        auto o = commit(draft(rules, evaluation_data(c), {use(c)}));
        if (accepted(o)) evaluations.push_back(o->id);
      } else if (what == 3 && !evaluations.empty()) {
        const Digest32 e = pick(evaluations);
        const auto* r = w.writer->find(e);
        // The evaluation is read back to learn which candidate it judged, so the selection chooses
        // that one.
        auto data = model::read_payload_as<model::EvaluationData>(
            std::string_view(reinterpret_cast<const char*>(r->data.data()), r->data.size()));
        const Digest32 chosen = data->candidate;
        std::vector<Digest32> considered{chosen};
        // A second candidate is considered only when the random pick differs from the chosen one.
        if (const Digest32 more = pick(candidates); more != chosen) considered.push_back(more);
        auto o = commit(draft(rules, selection_data(considered, std::vector<Digest32>{chosen}, objectives[rng() % 2]),
                              {use(e), require(chosen)}));
        if (accepted(o)) selections.push_back(o->id);
      } else if (what <= 5 && !selections.empty()) {
        auto o = commit(draft(rules, candidate_data(CandidateBasis::Continuation, pick(candidates), ++n), {cause(pick(selections))}));
        if (accepted(o)) candidates.push_back(o->id);
      } else if (what <= 7) {
        auto o = commit(draft(rules, candidate_data(CandidateBasis::Derivation, std::nullopt, ++n),
                              {cause(pick(candidates)), cause(pick(candidates))}));
        if (accepted(o)) candidates.push_back(o->id);
      } else {
        // With selections present, a candidate or a selection is targeted with even odds. The
        // outcome is not kept, since a retraction feeds no later step.
        const Digest32 target = rng() % 2 == 0 || selections.empty() ? pick(candidates) : pick(selections);
        commit(draft(rules, retraction_data(target), {cause(target)}, std::string(kAgent)));
      }
    }

    // Reads the directory as it stands, apart from the records the writer holds.
    auto snapshot = log::read_log_snapshot(log::posix_file_system(), dir.path());
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    // The receipt goes through bytes and back, so writing and reading both sit inside the
    // comparison.
    auto bytes = receipt::serialize_receipt(receipt::export_receipt(w.writer->records(), rules));
    ASSERT_TRUE(bytes);
    auto read_back = receipt::read_receipt(*bytes);
    ASSERT_TRUE(read_back);
    auto from_dir = QueryContext::build(snapshot->records, rules);
    // Built with the rules carried by the receipt, so the rules' round trip is compared too.
    auto from_receipt = QueryContext::build(read_back->records, read_back->rules);
    ASSERT_TRUE(from_dir && from_receipt);
    const std::vector<std::string> a = every_answer(*from_dir, objectives);
    const std::vector<std::string> b = every_answer(*from_receipt, objectives);
    EXPECT_EQ(a, b) << "seed " << seed;
    // The log made answers of both kinds worth comparing.
    EXPECT_GT(std::count_if(a.begin(), a.end(), [](const std::string& s) { return s.find("\"line\":[{") != std::string::npos; }), 5)
        << "seed " << seed;
    // Errors must also occur, so the equality is not just two lists of errors.
    EXPECT_GT(std::count_if(a.begin(), a.end(), [](const std::string& s) { return s.starts_with("error: "); }), 5);
  }
}

// A context is the log as it stood when it was built: after a commit, only a new one shows it.
TEST(QueriesOverALog, ACommitChangesTheAnswer) {
  const verify::VerifierRules rules = test_rules();
  TempDir dir(TempDir::Where::Memory);
  OpenWriter w = open_writer(dir.path(), rules);
  ASSERT_TRUE(w.writer);
  auto c = w.writer->commit(draft(rules, candidate_data(), {}), rules, w.state);
  ASSERT_TRUE(c);
  // The context is built from a copy of the records as they stand after the first commit.
  auto before = QueryContext::build({w.writer->records().begin(), w.writer->records().end()}, rules);
  ASSERT_TRUE(before);
  const std::string first = *frontier(*before);
  auto e = w.writer->commit(draft(rules, evaluation_data(c->id), {use(c->id)}), rules, w.state);
  ASSERT_TRUE(e);
  auto s = w.writer->commit(draft(rules, selection_data({c->id}, std::vector<Digest32>{c->id}), {use(e->id), require(c->id)}),
                            rules, w.state);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->result, model::VerdictResult::Accept);
  auto after = QueryContext::build({w.writer->records().begin(), w.writer->records().end()}, rules);
  ASSERT_TRUE(after);
  EXPECT_EQ(*frontier(*before), first);  // the kept context still answers for the log it was built on
  // Before the evaluation and selection, the lone candidate shows as unconsidered.
  EXPECT_NE(first.find("\"unconsidered\""), std::string::npos);
  EXPECT_NE(frontier(*after)->find("\"selected-no-continuation\""), std::string::npos);
  // The selection came after `before` was built, so that context reports its lowercase hex id as
  // not found.
  EXPECT_EQ(outcome_text(standing(*before, s->id)), "error: record " + crypto::to_lower_hex(s->id) + " not found");
}

}  // namespace
}  // namespace quillmar::queries

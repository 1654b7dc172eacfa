// The lineage page's content: every subject with its Verdict folded in, rejected and run records
// included; marks and verified signatures only where the report vouches for the log; where replay
// stopped in a log that does not verify; and the edges between records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "core/crypto/digest.h"
#include "cli/lineage/lineage_page.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::cli::lineage {
namespace {

using namespace testing;
using model::RecordKind;

receipt::Report report_of(const std::vector<model::Record>& records, const verify::VerifierRules& rules) {
  auto bytes = receipt::serialize_receipt(receipt::export_receipt(records, rules));
  EXPECT_TRUE(bytes.has_value());
  return validation::validate_receipt(bytes ? std::string_view(*bytes) : std::string_view(), receipt::ReceiptLimits{}, {});
}

LineagePage page_of(const std::vector<model::Record>& records, const verify::VerifierRules& rules) {
  return lineage_page(records, report_of(records, rules));
}

// A log with a request, a signed candidate (later retracted), its evaluation, a selection choosing
// it, run records (an accepted capability and summary, a rejected signed capability) and the
// retraction.
struct Sample {
  LogBuilder b;
  Digest32 request, candidate, evaluation, selection, capability, summary, refused, retraction;

  Sample() {
    b.sign_as(kAgent, 7);
    request = b.request();
    candidate = b.accepted({.payload = candidate_data(), .refs = {cause(request)}});
    evaluation = b.evaluation(candidate);
    selection = b.selection({candidate}, {candidate}, {evaluation});
    capability = b.accepted({.payload = capability_data()});
    summary = b.accepted({.payload = summary_data(candidate), .refs = {use(candidate)}});
    const auto refused_add = b.add({.payload = capability_data(), .author = std::string(kAgent)});
    EXPECT_EQ(outcome(refused_add.judgement), "AuthorRoleInvalid");
    refused = refused_add.id;
    retraction = b.retract(candidate, kAgent);
  }

  const PageNode& node(const LineagePage& page, const Digest32& id) const {
    for (const PageNode& n : page.nodes) {
      if (page.records[n.position].id == id) return n;
    }
    ADD_FAILURE() << "no node for " << crypto::to_lower_hex(id);
    static const PageNode none;
    return none;
  }
};

TEST(LineagePage, EverySubjectOnceWithItsVerdictFoldedIn) {
  const Sample s;
  const LineagePage page = page_of(s.b.records(), s.b.rules());
  EXPECT_EQ(page.report.status, receipt::ReportStatus::Tainted);
  ASSERT_EQ(page.nodes.size() * 2, page.records.size());
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const PageNode& n = page.nodes[i];
    EXPECT_EQ(n.position, 2 * i) << "subjects in log order, each followed by its Verdict";
    EXPECT_EQ(n.verdict_position, 2 * i + 1);
    EXPECT_NE(page.records[n.position].kind, RecordKind::Verdict);
    EXPECT_TRUE(n.stopped.empty());
    EXPECT_TRUE(n.payload_reads);
  }
  const PageNode& refused = s.node(page, s.refused);
  EXPECT_EQ(refused.decision, Decision::Rejected);
  EXPECT_EQ(decision_text(refused), "rejected: AuthorRoleInvalid");
  EXPECT_EQ(decision_text(s.node(page, s.capability)), "accepted");
}

TEST(LineagePage, WhatEachRecordSaysAndItsState) {
  const Sample s;
  const LineagePage page = page_of(s.b.records(), s.b.rules());
  struct Case {
    const char* what;
    Digest32 id;
    std::string says, signature, marks;
  };
  const Case cases[] = {
      {"a request, unsigned", s.request, "make the nightly build green", "unsigned", ""},
      {"a signed candidate that was retracted", s.candidate, "root", "verified", "retracted, compromised"},
      {"an evaluation of the retracted candidate", s.evaluation, "unit tests: passed", "verified", "tainted"},
      {"a selection of the retracted candidate", s.selection, "ship the fix: chose 1", "verified", "tainted, unsound"},
      {"a run record", s.capability, "Auto deploy for agent", "unsigned", ""},
      {"a signed record that was rejected", s.refused, "Auto deploy for agent", "signature not verified", ""},
      {"the retraction", s.retraction, "retracts " + crypto::to_lower_hex(s.candidate).substr(0, 8) + ": it was wrong",
       "verified", ""},
  };
  for (const Case& c : cases) {
    const PageNode& n = s.node(page, c.id);
    EXPECT_EQ(n.says, c.says) << c.what;
    EXPECT_EQ(n.signature, c.signature) << c.what;
    EXPECT_EQ(marks_text(n), c.marks) << c.what;
  }
}

TEST(LineagePage, EdgesFromWhatRecordsName) {
  const Sample s;
  const LineagePage page = page_of(s.b.records(), s.b.rules());
  std::vector<std::tuple<Digest32, Digest32, std::string>> drawn;
  for (const PageEdge& e : page.edges) {
    ASSERT_LT(e.from, page.nodes.size());
    ASSERT_LT(e.to, page.nodes.size());
    drawn.emplace_back(page.records[page.nodes[e.from].position].id, page.records[page.nodes[e.to].position].id,
                       std::string(e.label));
  }
  const std::vector<std::tuple<Digest32, Digest32, std::string>> expected = {
      {s.request, s.candidate, "proposal"},        // lineage of a candidate, as the lineage graph has it
      {s.candidate, s.evaluation, "evaluation"},   // from the evaluation's payload
      {s.candidate, s.selection, "chose"},         // from the selection's payload
      {s.evaluation, s.selection, "uses"},         // and its Use refs
      {s.candidate, s.summary, "uses"},            // a run record: its refs, by type
      {s.candidate, s.retraction, "retracts"},     // a retraction's Cause ref
  };
  EXPECT_EQ(drawn, expected);
}

// A log that does not verify is drawn all the same; nothing on it is vouched for, and the record
// where replay stopped says why.
TEST(LineagePage, ALogThatDoesNotVerify) {
  const Sample s;
  struct Case {
    const char* what;
    std::function<void(std::vector<model::Record>&)> spoil;
    size_t stopped_node;  // index of the node marked, in the spoilt log's nodes
    std::string stopped_starts;
  };
  const auto flip_verdict = [](std::vector<model::Record>& r) {
    // The capability's Accept recorded as a rejection: replay disagrees at that subject.
    auto bytes = model::payload_bytes(model::VerdictData{model::VerdictResult::Reject, model::ReasonCode::Refused});
    ASSERT_TRUE(bytes.has_value());
    r[9].data.assign(bytes->begin(), bytes->end());
    ASSERT_TRUE(model::seal(r[9]).has_value());
  };
  const Case cases[] = {
      {"a verdict changed and resealed", flip_verdict, 4, "replay stopped here: "},
      {"a record's time out of the chain", [](std::vector<model::Record>& r) { r[6].time = 60; }, 3,
       "replay stopped: time 60 where 7 was due"},
      {"a record changed without a new id", [](std::vector<model::Record>& r) { r[2].author.id = "mallory"; }, 1,
       "replay stopped: the id is not the hash"},
  };
  for (const Case& c : cases) {
    std::vector<model::Record> records = s.b.records();
    c.spoil(records);
    const LineagePage page = page_of(records, s.b.rules());
    ASSERT_EQ(page.report.status, receipt::ReportStatus::Invalid) << c.what;
    ASSERT_EQ(page.nodes.size() * 2, records.size()) << c.what;
    for (size_t i = 0; i < page.nodes.size(); ++i) {
      const PageNode& n = page.nodes[i];
      EXPECT_TRUE(marks_text(n).empty()) << c.what;
      EXPECT_NE(n.signature, "verified") << c.what;
      if (i == c.stopped_node) {
        EXPECT_TRUE(n.stopped.starts_with(c.stopped_starts)) << c.what << ": " << n.stopped;
      } else {
        EXPECT_EQ(n.stopped, "") << c.what << " at node " << i;
      }
    }
  }
}

// Verdicts that do not follow their subject: the first Verdict naming a subject is folded into it,
// one naming nothing before it stands alone, and a subject without one says so.
TEST(LineagePage, VerdictsOutOfPlace) {
  const Sample s;
  std::vector<model::Record> records = s.b.records();
  std::swap(records[2], records[3]);  // the candidate's Verdict before the candidate
  records.erase(records.begin() + 5);  // the evaluation's Verdict gone
  const LineagePage page = page_of(records, s.b.rules());
  ASSERT_EQ(page.report.status, receipt::ReportStatus::Invalid);
  ASSERT_GE(page.nodes.size(), 4u);
  EXPECT_EQ(page.records[page.nodes[1].position].kind, RecordKind::Verdict);
  EXPECT_EQ(page.nodes[1].decision, Decision::IsVerdict);
  EXPECT_EQ(page.nodes[2].decision, Decision::NoVerdict) << "the candidate: its Verdict came before it";
  EXPECT_EQ(page.nodes[3].decision, Decision::NoVerdict) << "the evaluation: its Verdict is gone";
  EXPECT_EQ(page.nodes[4].decision, Decision::Accepted);
  EXPECT_EQ(page.nodes.size(), 9u) << "eight subjects and the stray Verdict";
}

TEST(LineagePage, APayloadThatDoesNotReadIsShownWithRefEdges) {
  LogBuilder b;
  const Digest32 request = b.request();
  const auto bad = b.add({.payload = candidate_data(), .refs = {cause(request)}, .data = std::string("{\"basis\":")});
  ASSERT_EQ(outcome(bad.judgement), "InvalidPayload");
  const LineagePage page = page_of(b.records(), b.rules());
  ASSERT_EQ(page.nodes.size(), 2u);
  EXPECT_FALSE(page.nodes[1].payload_reads);
  EXPECT_EQ(page.nodes[1].says, "");
  ASSERT_EQ(page.edges.size(), 1u);
  EXPECT_EQ(page.edges[0].label, "cause") << "no lineage without a payload: the ref by its type";
}

}  // namespace
}  // namespace quillmar::cli::lineage

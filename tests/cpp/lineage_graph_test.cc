// The lineage drawn: which records become nodes, what each says and how it is marked, and which
// edges join them; and the one-line form of the texts in the picture.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/crypto/digest.h"
#include "cli/lineage/lineage_graph.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::cli::lineage {
namespace {

using namespace testing;
using queries::QueryContext;
using model::CandidateBasis;

TEST(LineageGraph, NodesEdgesAndMarks) {
  LogBuilder b;
  const Digest32 req = b.request();
  const Digest32 key = b.accepted({.payload = requirement_data("tests-pass"), .refs = {cause(req)}});
  model::CandidateData root = candidate_data(CandidateBasis::Root, std::nullopt, 1);
  root.note = "retry with backoff";
  const Digest32 c1 = b.accepted({.payload = root, .refs = {cause(req)}});
  const Digest32 c2 = b.root_candidate(2);
  const Digest32 e1 = b.accepted({.payload = evaluation_v2_data(c1, {key}), .refs = {use(c1), use(key)}});
  const Digest32 s = b.selection({c1, c2}, {c1}, {e1});
  const Digest32 cont = b.continuation(s, c1, 3);
  const Digest32 d = b.accepted({.payload = candidate_data(CandidateBasis::Derivation, std::nullopt, 4), .refs = {cause(cont), cause(e1)}});
  const Digest32 rejected = b.add({.payload = candidate_data(CandidateBasis::Root, c1, 5)}).id;  // a root with a parent
  const Digest32 retraction = b.retract(c2, kAgent);
  const Digest32 e2 = b.evaluation(c1);
  b.retract(e2, kAgent);
  const Digest32 s2 = b.selection({c1}, {c1}, {e2});  // rests on a retracted evaluation: tainted, unsound
  auto ctx = QueryContext::build(b.records(), b.rules());
  ASSERT_TRUE(ctx);
  const LineageGraph g = lineage_graph(*ctx);

  const auto short_id = [](const Digest32& id) { return crypto::to_lower_hex(id).substr(0, 8); };
  std::map<Digest32, const GraphNode*> by_id;
  for (const GraphNode& n : g.nodes) by_id[n.id] = &n;
  // Accepted records of the five lineage kinds, and nothing else: not the rejected candidate, the
  // retractions or the Verdicts.
  EXPECT_EQ(g.nodes.size(), 10u);
  EXPECT_FALSE(by_id.contains(rejected));
  EXPECT_FALSE(by_id.contains(retraction));

  struct NodeCase {
    Digest32 id;
    std::string title, detail;
    bool retracted, tainted, compromised, unsound;
  };
  const NodeCase nodes[] = {
      {req, "Request " + short_id(req), "make the nightly build green", false, false, false, false},
      {key, "Requirement " + short_id(key), "tests-pass: the test suite passes", false, false, false, false},
      {c1, "Candidate " + short_id(c1), "root: retry with backoff", false, false, false, false},
      {c2, "Candidate " + short_id(c2), "root", true, false, true, false},
      {e1, "Evaluation " + short_id(e1), "unit tests: passed", false, false, false, false},
      {s, "Selection " + short_id(s), "ship the fix: chose 1", false, false, false, false},
      {cont, "Candidate " + short_id(cont), "continuation", false, false, false, false},
      {d, "Candidate " + short_id(d), "derivation", false, false, false, false},
      {e2, "Evaluation " + short_id(e2), "unit tests: passed", true, false, false, false},
      {s2, "Selection " + short_id(s2), "ship the fix: chose 1", false, true, false, true},
  };
  for (const NodeCase& c : nodes) {
    ASSERT_TRUE(by_id.contains(c.id)) << c.title;
    const GraphNode& n = *by_id[c.id];
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.detail, c.detail) << c.title;
    EXPECT_EQ(std::tie(n.retracted, n.tainted, n.compromised, n.unsound),
              std::tie(c.retracted, c.tainted, c.compromised, c.unsound))
        << c.title;
  }

  std::set<std::tuple<Digest32, Digest32, std::string>> edges;
  for (const GraphEdge& e : g.edges) edges.emplace(g.nodes[e.from].id, g.nodes[e.to].id, std::string(e.label));
  const std::set<std::tuple<Digest32, Digest32, std::string>> expected = {
      {req, key, "requirement"},  {req, c1, "proposal"},     {c1, e1, "evaluation"}, {key, e1, "against"},
      {c1, s, "chose"},           {c2, s, "considered"},     {e1, s, "uses"},        {s, cont, "anchor"},
      {c1, cont, "parent"},       {cont, d, "derivation"},   {e1, d, "derivation"},  {c1, e2, "evaluation"},
      {c1, s2, "chose"},          {e2, s2, "uses"},
  };
  EXPECT_EQ(edges, expected);
  EXPECT_EQ(edges.size(), g.edges.size()) << "an edge drawn twice";
}

TEST(LineageGraph, Reaffirmation) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 s2 = b.selection({c}, {c}, {b.evaluation(c)}, s);
  auto ctx = QueryContext::build(b.records(), b.rules());
  ASSERT_TRUE(ctx);
  const LineageGraph g = lineage_graph(*ctx);
  bool found = false;
  for (const GraphEdge& x : g.edges) found |= g.nodes[x.from].id == s && g.nodes[x.to].id == s2 && x.label == "reaffirms";
  EXPECT_TRUE(found);
}

// What the run did about a request hangs from it: its actions (each with its result) and its
// responses. A rejected action, and the capability it needed, are not drawn.
TEST(LineageGraph, RunRecordsHangFromTheirRequest) {
  LogBuilder b;
  const Digest32 request = b.request();
  const Digest32 capability = b.accepted({.payload = capability_data()});
  const Digest32 action = b.accepted({.payload = action_data(request), .refs = {require(capability)}});
  const Digest32 result = b.accepted({.payload = result_data(action), .refs = {cause(action)}});
  const Digest32 refused = b.add({.payload = action_data(request, "publish")}).id;  // no capability
  const Digest32 response = b.accepted({.payload = response_data(request, 0, true), .refs = {cause(request)}});
  auto ctx = QueryContext::build(b.records(), b.rules());
  ASSERT_TRUE(ctx);
  const LineageGraph g = lineage_graph(*ctx);

  std::map<Digest32, std::string> details;
  for (const GraphNode& n : g.nodes) details[n.id] = n.detail;
  EXPECT_EQ(details, (std::map<Digest32, std::string>{
                         {request, "make the nightly build green"},
                         {action, "deploy (Internal)"},
                         {result, "Success: deployed"},
                         {response, "turn 0, closing: done"},
                     }));
  EXPECT_FALSE(details.contains(refused));
  EXPECT_FALSE(details.contains(capability));
  std::set<std::tuple<Digest32, Digest32, std::string>> edges;
  for (const GraphEdge& e : g.edges) edges.emplace(g.nodes[e.from].id, g.nodes[e.to].id, std::string(e.label));
  EXPECT_EQ(edges, (std::set<std::tuple<Digest32, Digest32, std::string>>{
                       {request, action, "action"},
                       {action, result, "result"},
                       {request, response, "response"},
                   }));
}

TEST(LineageGraph, OneLine) {
  const std::string e = "\u2026";
  const std::tuple<std::string, size_t, std::string> cases[] = {
      {"short", 48, "short"},
      {"abcdef", 6, "abcdef"},               // exactly the limit: kept whole
      {"abcdefg", 6, "abcde" + e},           // one more: cut, the ellipsis counted
      {"line\nbreak\ttab", 48, "line break tab"},
      {"caf\u00e9 cr\u00e8me", 6, "caf\u00e9 " + e},  // two-byte characters count once and are never split
      {"\xF0\x9F\x99\x82\xF0\x9F\x99\x82\xF0\x9F\x99\x82", 2, "\xF0\x9F\x99\x82" + e},
      {"", 48, ""},
      // Characters that reorder or hide text are shown as their escapes, as `show` shows them: a
      // label cannot turn "exe.txt" into what reads as "txt.exe", nor hide a word.
      {"evil\u202Etxt.exe", 48, "evil\\u202etxt.exe"},
      {"a\u2066b\u2069c\u200Bd\uFEFFe\u061Cf", 48, "a\\u2066b\\u2069c\\u200bd\\ufeffe\\u061cf"},
      {"next\u2028line", 48, "next\\u2028line"},
      {"c1\xC2\x85x", 48, "c1\\u0085x"},  // a C1 control
      {"\u202Eabcdef", 3, "\\u202ea" + e},  // an escape counts as one character
      {"\u00e9\u4e2d", 48, "\u00e9\u4e2d"},  // other letters stay as they are
  };
  for (const auto& [text, max, expected] : cases) EXPECT_EQ(one_line(text, max), expected) << text;
}

}  // namespace
}  // namespace quillmar::cli::lineage

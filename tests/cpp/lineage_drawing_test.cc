// The lineage in DOT and Mermaid: every node and edge drawn, marks styled, and whatever a record
// says kept from being read as the format's own syntax.
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/digest.h"
#include "cli/lineage/lineage_drawing.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::cli::lineage {
namespace {

using namespace testing;
using queries::QueryContext;
using model::CandidateBasis;

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A request whose objective tries every format's syntax, a candidate chosen, one retracted.
struct Drawn {
  LineageGraph graph;
  Digest32 request, chosen, retracted, selection;
};

Drawn drawn() {
  LogBuilder b;
  Drawn d;
  d.request = b.accepted({.payload = request_data(std::nullopt, "say \"hi\" <script>alert(1)</script> & #35; \\n |x|")});
  model::CandidateData c = candidate_data(CandidateBasis::Root, std::nullopt, 1);
  c.note = "back\\slash";
  d.chosen = b.accepted({.payload = c, .refs = {cause(d.request)}});
  d.retracted = b.root_candidate(2);
  d.selection = b.selection({d.chosen, d.retracted}, {d.chosen}, {b.evaluation(d.chosen)});
  b.retract(d.retracted, kAgent);
  auto ctx = QueryContext::build(b.records(), b.rules());
  EXPECT_TRUE(ctx);
  d.graph = lineage_graph(*ctx);
  return d;
}

std::string short_id(const Digest32& id) { return crypto::to_lower_hex(id).substr(0, 8); }

TEST(LineageDrawing, Dot) {
  const Drawn d = drawn();
  const std::string dot = to_dot(d.graph);
  EXPECT_TRUE(dot.starts_with("digraph lineage {\n"));
  EXPECT_TRUE(dot.ends_with("}\n"));
  EXPECT_EQ(count(dot, " -> "), d.graph.edges.size());
  for (const GraphNode& n : d.graph.nodes) EXPECT_NE(dot.find(n.title), std::string::npos) << n.title;
  // Quotes and backslashes escaped; the objective's "\n" is text, not DOT's line break.
  EXPECT_NE(dot.find(R"(say \"hi\" <script>alert(1)</script> & #35; \\n |x|)"), std::string::npos) << dot;
  EXPECT_NE(dot.find(R"(root: back\\slash)"), std::string::npos);
  // One statement per line: no label runs over a raw line break.
  for (size_t at = 0, next; (next = dot.find('\n', at)) != std::string::npos; at = next + 1) {
    const std::string line = dot.substr(at, next - at);
    EXPECT_TRUE(line.ends_with(";") || line.ends_with("{") || line == "}") << line;
  }
  const std::string retracted_line = dot.substr(dot.find("Candidate " + short_id(d.retracted)));
  EXPECT_NE(retracted_line.substr(0, retracted_line.find('\n')).find("dashed"), std::string::npos);
  EXPECT_NE(retracted_line.substr(0, retracted_line.find('\n')).find("[retracted, compromised]"), std::string::npos);
}

TEST(LineageDrawing, Mermaid) {
  const Drawn d = drawn();
  const std::string m = to_mermaid(d.graph);
  EXPECT_TRUE(m.starts_with("flowchart TB\n"));
  EXPECT_EQ(count(m, " -->|"), d.graph.edges.size());
  for (const GraphNode& n : d.graph.nodes) EXPECT_NE(m.find(n.title), std::string::npos) << n.title;
  EXPECT_EQ(m.find("<script"), std::string::npos);
  EXPECT_NE(m.find("say #34;hi#34; #60;script#62;alert(1)#60;/script#62; #38; #35;35; \\n |x|"), std::string::npos) << m;
  // Each node line holds exactly its two delimiting quotes.
  for (size_t i = 0; i < d.graph.nodes.size(); ++i) {
    const std::string head = "  n" + std::to_string(i) + "[\"";
    const size_t at = m.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string line = m.substr(at, m.find('\n', at) - at);
    EXPECT_EQ(count(line, "\""), 2u) << line;
  }
  size_t retracted = 0;
  for (size_t i = 0; i < d.graph.nodes.size(); ++i) {
    if (d.graph.nodes[i].id == d.retracted) retracted = i;
  }
  EXPECT_NE(m.find("class n" + std::to_string(retracted) + " kind-candidate,retracted\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::cli::lineage

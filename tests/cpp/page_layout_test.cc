// The layered layout: boxes inside the picture and apart, edges running down, wide layers wrapped and
// deep stacks cut into columns to make a picture shaped for a screen, records near what they
// connect to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/lineage/page_layout.h"

namespace quillmar::cli::lineage {
namespace {

using Edges = std::vector<std::pair<uint32_t, uint32_t>>;

struct Graph {
  size_t count = 0;
  Edges edges;
};

Graph chain(size_t n) {
  Graph g{n, {}};
  for (uint32_t i = 1; i < n; ++i) g.edges.emplace_back(i - 1, i);
  return g;
}

Graph star(size_t leaves) {
  Graph g{leaves + 1, {}};
  for (uint32_t i = 1; i <= leaves; ++i) g.edges.emplace_back(0, i);
  return g;
}

// Rounds as an agent run records them: a request, three candidates proposed for it, an evaluation
// of each, a selection using the evaluations and choosing the first candidate, whose continuation
// the next round's candidates are.
Graph rounds(size_t count, bool joined_requests = true) {
  Graph g;
  std::vector<uint32_t> previous_selection;
  for (uint32_t n = 0; n + 8 <= count; n += 8) {
    const uint32_t request = n, selection = n + 7;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t candidate = n + 1 + k, evaluation = n + 4 + k;
      if (joined_requests) g.edges.emplace_back(request, candidate);
      if (!previous_selection.empty()) g.edges.emplace_back(previous_selection.back(), candidate);
      g.edges.emplace_back(candidate, evaluation);
      g.edges.emplace_back(candidate, selection);
      g.edges.emplace_back(evaluation, selection);
    }
    previous_selection.push_back(selection);
    g.count = n + 8;
  }
  return g;
}

struct Shape {
  std::string name;
  Graph graph;
  bool screen_shaped;  // big enough to wrap or cut into columns: the picture must come out near the aimed-at shape
};

std::vector<Shape> shapes() {
  Graph independent{2000, {}};
  Graph forward = chain(5);
  forward.edges.emplace_back(4, 1);   // an edge back up (a log whose ids were forged): drawn, not layered
  forward.edges.emplace_back(2, 99);  // an edge naming no node
  return {
      {"nothing", Graph{}, false},
      {"one record", Graph{1, {}}, false},
      {"a chain of 60", chain(60), true},
      {"a request with 2,000 candidates", star(2000), true},
      {"2,000 records naming nothing", independent, true},
      {"250 rounds of 8", rounds(2000), true},
      {"250 rounds whose requests nothing names", rounds(2000, false), true},
      {"edges that do not shape layers", forward, false},
  };
}

TEST(PageLayout, BoxesInsideAndApartEdgesDown) {
  const LayoutSizes s;
  for (const Shape& shape : shapes()) {
    const Graph& g = shape.graph;
    const Layout l = layered_layout(g.count, g.edges, s);
    ASSERT_EQ(l.at.size(), g.count) << shape.name;
    for (size_t i = 0; i < g.count; ++i) {
      const LayoutBox a = l.at[i];
      EXPECT_GE(a.x, s.margin - 1e-6) << shape.name << " " << i;
      EXPECT_GE(a.y, s.margin - 1e-6) << shape.name << " " << i;
      EXPECT_LE(a.x + s.box_width, l.width - s.margin + 1e-6) << shape.name << " " << i;
      EXPECT_LE(a.y + s.box_height, l.height - s.margin + 1e-6) << shape.name << " " << i;
    }
    // Apart, gaps included: sorted by row then column, neighbours in a row and rows among
    // themselves keep their distance.
    std::vector<LayoutBox> boxes = l.at;
    std::sort(boxes.begin(), boxes.end(), [](auto& a, auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    size_t overlaps = 0;
    for (size_t k = 1; k < boxes.size(); ++k) {
      const LayoutBox a = boxes[k - 1], b = boxes[k];
      if (a.y == b.y) {
        overlaps += b.x - a.x < s.box_width + s.gap_x - 1e-6;
      } else {
        overlaps += b.y - a.y < s.box_height + s.row_gap - 1e-6;
      }
    }
    EXPECT_EQ(overlaps, 0u) << shape.name;
    // Down within a column, or on into a later one.
    const double band = static_cast<double>(l.row_capacity) * (s.box_width + s.gap_x) - s.gap_x;
    const auto column = [&](uint32_t i) { return std::floor((l.at[i].x - s.margin) / (band + s.column_gap)); };
    for (const auto& [from, to] : g.edges) {
      if (from >= to || to >= g.count) continue;
      if (column(to) > column(from)) continue;
      EXPECT_EQ(column(to), column(from)) << shape.name << ": " << from << " -> " << to;
      EXPECT_GE(l.at[to].y, l.at[from].y + s.box_height + s.row_gap) << shape.name << ": " << from << " -> " << to;
    }
    if (shape.screen_shaped) {
      const double aspect = l.width / l.height;
      EXPECT_GT(aspect, s.aspect / 2) << shape.name << ": " << l.width << " x " << l.height;
      EXPECT_LT(aspect, s.aspect * 2) << shape.name << ": " << l.width << " x " << l.height;
    }
  }
}

TEST(PageLayout, SmallLayersDoNotWrap) {
  const Layout l = layered_layout(9, star(8).edges);
  EXPECT_EQ(l.row_capacity, 8u);
  for (size_t i = 2; i <= 8; ++i) EXPECT_EQ(l.at[i].y, l.at[1].y) << i;
}

// Two requests side by side, each with four candidates: the candidates of each stand under their
// own request, not interleaved, even when the log lists them alternately.
TEST(PageLayout, RecordsStandUnderWhatTheyRestOn) {
  Graph g{10, {}};
  for (uint32_t k = 0; k < 4; ++k) {
    g.edges.emplace_back(0, 2 + 2 * k);
    g.edges.emplace_back(1, 3 + 2 * k);
  }
  const Layout l = layered_layout(g.count, g.edges);
  const bool first_left = l.at[0].x < l.at[1].x;
  for (uint32_t a = 2; a < 10; a += 2) {
    for (uint32_t b = 3; b < 10; b += 2) {
      EXPECT_EQ(l.at[a].x < l.at[b].x, first_left) << a << " and " << b;
    }
  }
  // Above its candidates: the four children's span holds the request's centre.
  for (uint32_t parent : {0u, 1u}) {
    double lo = INFINITY, hi = -INFINITY;
    for (uint32_t c = 2 + parent; c < 10; c += 2) {
      lo = std::min(lo, l.at[c].x);
      hi = std::max(hi, l.at[c].x);
    }
    const double centre = l.at[parent].x;
    EXPECT_GE(centre, lo - 1e-6) << parent;
    EXPECT_LE(centre, hi + 1e-6) << parent;
  }
}

// A record that rests on nothing stands just above the first record resting on it, not in the top
// layer with a long edge down (a capability granted early, used by an action far down).
TEST(PageLayout, ASourceStandsAboveWhatUsesIt) {
  Graph h{7, {}};
  for (uint32_t i = 2; i < 7; ++i) h.edges.emplace_back(i - 1, i);  // chain 1..6
  h.edges.emplace_back(0, 6);                                        // 0 names nothing; 6 rests on it
  const Layout l = layered_layout(h.count, h.edges);
  const LayoutSizes s;
  EXPECT_EQ(l.at[0].y, l.at[6].y - s.box_height - s.layer_gap) << "one layer above the record resting on it";
  EXPECT_EQ(l.layers, 6u);
}

// Records joined to nothing (a request no candidate names) stand with the records committed after
// them, one layer up, instead of piling into one wide first layer.
TEST(PageLayout, RecordsJoinedToNothingStandWithTheirNeighbours) {
  const Graph g = rounds(2000, false);
  const Layout l = layered_layout(g.count, g.edges);
  const LayoutSizes s;
  EXPECT_LE(l.row_capacity, s.min_row) << "no layer wide enough to wrap";
  size_t checked = 0;
  for (uint32_t request = 8; request < g.count; request += 8) {
    const LayoutBox here = l.at[request], next = l.at[request + 1];
    if (next.y <= here.y) continue;  // the next record begins a column
    EXPECT_EQ(here.y, next.y - s.box_height - s.layer_gap) << request;
    ++checked;
  }
  EXPECT_GT(checked, g.count / 8 / 2);
}

}  // namespace
}  // namespace quillmar::cli::lineage

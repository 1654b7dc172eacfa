// A layered layout for a drawing of records: equal boxes in horizontal layers, each record one
// layer below the lowest record it rests on, so that every edge from an earlier record to a later
// one runs downward (or on into a later column). Within a layer, records stand near the records
// they connect to (a few barycentre sweeps). Thousands of records still make a picture shaped for a
// screen, which a reader zooms into: a layer too wide wraps onto several rows, and a stack of layers
// too deep (a long run, generation after generation) is cut into columns read left to right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quillmar::cli::lineage {

struct LayoutSizes {
  double box_width = 260;
  double box_height = 58;
  double gap_x = 24;      // between boxes of a row
  double row_gap = 18;    // between the rows of one wrapped layer
  double layer_gap = 60;  // between layers: room for edges to bend
  double column_gap = 120;
  double margin = 24;
  double aspect = 1.8;    // width / height that wrapping and columns aim at (a window below a header)
  size_t min_row = 8;     // a layer of at most this many records never wraps
};

struct LayoutBox {
  double x = 0, y = 0;  // top left
};

struct Layout {
  std::vector<LayoutBox> at;  // one per node
  double width = 0, height = 0;
  size_t layers = 0;
  size_t row_capacity = 0;  // the most boxes a row holds
  size_t columns = 0;
};

// Lays out `count` nodes joined by `edges` (from, to). Edges with from >= to, or naming a node out
// of range, are drawn by the caller but do not shape the layers.
Layout layered_layout(size_t count, std::span<const std::pair<uint32_t, uint32_t>> edges, const LayoutSizes& sizes = {});

}  // namespace quillmar::cli::lineage

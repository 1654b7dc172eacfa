#include "cli/lineage/page_layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillmar::cli::lineage {
namespace {

using Rows = std::vector<std::vector<uint32_t>>;

// Orders each layer by the mean rank of the neighbours on the side just settled: down the layers by
// what a record rests on, then up by what rests on it. Ranks are centred on 0, so that layers of
// different widths compare.
void order_layers(Rows& layers, const std::vector<std::vector<uint32_t>>& preds,
                  const std::vector<std::vector<uint32_t>>& succs, std::vector<double>& rank) {
  const auto settle = [&](std::vector<uint32_t>& layer, const std::vector<std::vector<uint32_t>>& side) {
    std::vector<std::pair<double, uint32_t>> keyed;
    keyed.reserve(layer.size());
    for (uint32_t i : layer) {
      double key = rank[i];
      if (!side[i].empty()) {
        double sum = 0;
        for (uint32_t j : side[i]) sum += rank[j];
        key = sum / static_cast<double>(side[i].size());
      }
      keyed.emplace_back(key, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double centre = (static_cast<double>(layer.size()) - 1) / 2;
    for (size_t k = 0; k < keyed.size(); ++k) {
      layer[k] = keyed[k].second;
      rank[layer[k]] = static_cast<double>(k) - centre;
    }
  };
  for (auto& layer : layers) {
    const double centre = (static_cast<double>(layer.size()) - 1) / 2;
    for (size_t k = 0; k < layer.size(); ++k) rank[layer[k]] = static_cast<double>(k) - centre;
  }
  constexpr int kSweeps = 4;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (size_t l = 1; l < layers.size(); ++l) settle(layers[l], preds);
    for (size_t l = layers.size(); l-- > 1;) settle(layers[l - 1], succs);
  }
}

size_t rows_of(size_t size, size_t capacity) { return size == 0 ? 0 : (size + capacity - 1) / capacity; }

double row_width(size_t boxes, const LayoutSizes& s) {
  return static_cast<double>(boxes) * (s.box_width + s.gap_x) - s.gap_x;
}

double layer_height(size_t size, size_t capacity, const LayoutSizes& s) {
  return static_cast<double>(rows_of(size, capacity)) * (s.box_height + s.row_gap) - s.row_gap;
}

double closeness(double width, double height, const LayoutSizes& s) {
  return std::abs(std::log(width / height) - std::log(s.aspect));
}

// The row capacity whose picture (in one column) comes nearest the aimed-at shape; layers of at
// most `min_row` records never wrap.
size_t choose_capacity(const Rows& layers, const LayoutSizes& s) {
  size_t widest = 1;
  for (const auto& layer : layers) widest = std::max(widest, layer.size());
  if (widest <= s.min_row) return widest;
  size_t best = widest;
  double best_score = INFINITY;
  for (size_t capacity = s.min_row; capacity <= widest; ++capacity) {
    double height = 2 * s.margin - s.layer_gap;
    for (const auto& layer : layers) height += layer_height(layer.size(), capacity, s) + s.layer_gap;
    const double score = closeness(row_width(capacity, s) + 2 * s.margin, height, s);
    if (score < best_score) {
      best_score = score;
      best = capacity;
    }
  }
  return best;
}

// The first layer of each column when the stack of layers is cut into at most `columns` columns of
// about equal height.
std::vector<size_t> cut_columns(const std::vector<double>& heights, size_t columns, const LayoutSizes& s) {
  double total = -s.layer_gap;
  for (double h : heights) total += h + s.layer_gap;
  const double target = total / static_cast<double>(columns);
  std::vector<size_t> starts = {0};
  double filled = -s.layer_gap;
  for (size_t l = 0; l < heights.size(); ++l) {
    const double grown = filled + s.layer_gap + heights[l];
    if (l > starts.back() && grown > target + 1e-6 && starts.size() < columns) {
      starts.push_back(l);
      filled = heights[l];
    } else {
      filled = grown;
    }
  }
  return starts;
}

double tallest_column(const std::vector<double>& heights, const std::vector<size_t>& starts, const LayoutSizes& s) {
  double tallest = 0;
  for (size_t c = 0; c < starts.size(); ++c) {
    const size_t end = c + 1 < starts.size() ? starts[c + 1] : heights.size();
    double h = -s.layer_gap;
    for (size_t l = starts[c]; l < end; ++l) h += heights[l] + s.layer_gap;
    tallest = std::max(tallest, h);
  }
  return tallest;
}

}  // namespace

Layout layered_layout(size_t count, std::span<const std::pair<uint32_t, uint32_t>> edges, const LayoutSizes& s) {
  Layout out;
  out.at.resize(count);
  std::vector<std::vector<uint32_t>> preds(count), succs(count);
  for (const auto& [from, to] : edges) {
    if (from < to && to < count) {
      preds[to].push_back(from);
      succs[from].push_back(to);
    }
  }
  // One layer below the lowest record a record rests on (preds come first: one pass in order)...
  std::vector<size_t> layer(count, 0);
  for (size_t i = 0; i < count; ++i) {
    for (uint32_t p : preds[i]) layer[i] = std::max(layer[i], layer[p] + 1);
  }
  // ...and a record that rests on nothing just above the highest record resting on it, instead of
  // far up in the first layer with a long edge down.
  const auto isolated = [&](size_t i) { return preds[i].empty() && succs[i].empty(); };
  for (size_t i = count; i-- > 0;) {
    if (!preds[i].empty() || succs[i].empty()) continue;
    size_t nearest = SIZE_MAX;
    for (uint32_t t : succs[i]) nearest = std::min(nearest, layer[t]);
    layer[i] = nearest - 1;
  }
  // A record joined to nothing stands with the records committed around it, just above the next of
  // them (a request above the candidates proposed for it), instead of all such records making one
  // wide first layer.
  std::optional<size_t> next_layer, last_layer;
  std::vector<std::optional<size_t>> next_joined(count);
  for (size_t i = count; i-- > 0;) {
    next_joined[i] = next_layer;
    if (!isolated(i)) next_layer = layer[i];
  }
  for (size_t i = 0; i < count; ++i) {
    if (!isolated(i)) {
      last_layer = layer[i];
    } else if (next_joined[i]) {
      layer[i] = *next_joined[i] == 0 ? 0 : *next_joined[i] - 1;
    } else if (last_layer) {
      layer[i] = *last_layer;
    }
  }
  size_t layers = 0;
  for (size_t l : layer) layers = std::max(layers, l + 1);
  Rows rows(layers);
  for (uint32_t i = 0; i < count; ++i) rows[layer[i]].push_back(i);
  std::vector<double> rank(count, 0);
  order_layers(rows, preds, succs, rank);

  const size_t capacity = std::max<size_t>(1, choose_capacity(rows, s));
  const double band = row_width(capacity, s);  // the width of one column
  std::vector<double> heights(layers);
  for (size_t l = 0; l < layers; ++l) heights[l] = layer_height(rows[l].size(), capacity, s);
  // As many columns as bring the picture nearest the aimed-at shape.
  std::vector<size_t> starts = {0};
  double best_score = INFINITY;
  for (size_t columns = 1; columns <= std::max<size_t>(1, layers); ++columns) {
    std::vector<size_t> cut = cut_columns(heights, columns, s);
    const double width = static_cast<double>(cut.size()) * (band + s.column_gap) - s.column_gap + 2 * s.margin;
    const double score = closeness(width, tallest_column(heights, cut, s) + 2 * s.margin, s);
    if (score < best_score - 1e-9) {
      best_score = score;
      starts = std::move(cut);
    }
  }

  out.layers = layers;
  out.row_capacity = capacity;
  out.columns = starts.size();
  out.width = static_cast<double>(starts.size()) * (band + s.column_gap) - s.column_gap + 2 * s.margin;
  // Every row centred in its column: the order within layers already keeps what belongs together
  // side by side, and centring lets no chain of layers drift sideways.
  double y = s.margin, tallest = 0;
  size_t column = 0;
  for (size_t l = 0; l < layers; ++l) {
    if (column + 1 < starts.size() && l == starts[column + 1]) {
      ++column;
      y = s.margin;
    }
    const double left_of_band = s.margin + static_cast<double>(column) * (band + s.column_gap);
    const auto& row_layer = rows[l];
    for (size_t first = 0; first < row_layer.size(); first += capacity) {
      const size_t n = std::min(capacity, row_layer.size() - first);
      const double left = left_of_band + (band - row_width(n, s)) / 2;
      for (size_t k = 0; k < n; ++k) out.at[row_layer[first + k]] = {left + static_cast<double>(k) * (s.box_width + s.gap_x), y};
      y += s.box_height + s.row_gap;
    }
    tallest = std::max(tallest, y - s.row_gap);
    y += s.layer_gap - s.row_gap;
  }
  out.height = layers == 0 ? 2 * s.margin : tallest + s.margin;
  return out;
}

}  // namespace quillmar::cli::lineage

/*
 * Finds the cheapest entry of each point in a cost volume, eight entries at a time, and turns its
 * position into a map value, with a confidence if wanted. The selectors share one loop over the
 * points; they differ in the end they count from and in the volume they feed to it, which may be
 * given, summed from four or sheared. Subpixel refinement is a separate pass that needs indices
 * counted from the first entry and the costs they came from.
 */
#include "stereo/estimator/selection.h"

#include <cmath>
#include <limits>

#include "stereo/estimator/cost_lanes.h"
#include "stereo/estimator/grid_expand.h"

namespace nimbrel::stereo {
namespace {

constexpr Cost kHighestCost = std::numeric_limits<Cost>::max();
constexpr Cost kCostBeyondBorder = 50;

struct Winner {
  int index;
  int cost;
  int runnerUp;  // The least of the other costs.
};

// Each lane keeps its own best two; the lanes then compete.
Winner WinnerOf(std::span<const Cost> costs) {
  const int depth = static_cast<int>(costs.size());
  const CostLanes highest = cv::v_setall_s16(kHighestCost);
  CostLanes best = highest, second = highest, where = LaneIndices(0);
  for (int i = 0; i < depth; i += CostVolume::kLanes) {
    // The padding of a volume holds arbitrary values, so entries from `depth` on are masked lest
    // one of them win.
    const CostLanes values = WithPadding(cv::v_load(costs.data() + i), i, depth, kHighestCost);
    where = cv::v_select(values < best, LaneIndices(i), where);
    // This needs the old `best`, as the choice of `where` does, so `best` is updated last. With a
    // best of 5 and a second of 9, a new 3 makes the second 5 and a new 7 makes it 7.
    second = cv::v_min(second, cv::v_max(best, values));
    best = cv::v_min(best, values);
  }
  const Cost cost = cv::v_reduce_min(best);
  // Lanes that miss the lowest cost offer 32767 instead of an index, so a tie between lanes goes
  // to the smallest index.
  const Cost index = cv::v_reduce_min(cv::v_select(best == cv::v_setall_s16(cost), where, highest));
  // The winner's lane puts forward its second best, and the other lanes their best. A lone entry
  // would meet only padding here, so its own cost stands in below and the lead becomes 0.
  const Cost runnerUp =
      cv::v_reduce_min(cv::v_select(where == cv::v_setall_s16(index), second, best));
  return {index, cost, depth == 1 ? cost : runnerUp};
}

uint8_t ConfidenceOf(Winner winner) {
  constexpr float kLevelsPerLead = 255 / 0.8;
  // Keeps 0 / 0 out when the two lowest costs are both 0; that gives a confidence of 0, while 0
  // against 1 saturates.
  constexpr float kNeverZero = 0.0001f;
  const float lead = static_cast<float>(winner.runnerUp - winner.cost) /
                     (static_cast<float>(winner.cost) + kNeverZero);
  return Saturate<uint8_t>(lead * kLevelsPerLead);
}

enum class CountFrom { kFirstEntry, kLastEntry };

int64_t SelectRows(const CostVolume& costs, Rows rows, CountFrom origin, View8 map,
                   View8 confidence) {
  int64_t total = 0;
  for (int y : rows) {
    for (int x = 0; x < costs.width(); ++x) {
      const Winner winner = WinnerOf(costs.at(x, y));
      // Counted from the last of 64 entries, index 60 becomes 3.
      map.at(x, y) =
          origin == CountFrom::kFirstEntry ? winner.index : costs.depth() - 1 - winner.index;
      if (!confidence.empty()) confidence.at(x, y) = ConfidenceOf(winner);
      total += winner.cost;
    }
  }
  return total;
}

// Costs of 30, 10, 20 give (30 - 20) / (2 * 30), about 0.17 towards the cheaper neighbour. The
// ends lack a neighbour and three equal costs have no vertex, so both stay put. A tie with one
// neighbour gives exactly half an entry, which is dropped too.
float VertexOffset(std::span<const Cost> costs, size_t index) {
  if (index == 0 || index + 1 >= costs.size()) return 0;
  const int before = costs[index - 1], after = costs[index + 1];
  const int curvature = 2 * (before + after - 2 * costs[index]);
  if (curvature == 0) return 0;
  const float offset = static_cast<float>(before - after) / static_cast<float>(curvature);
  return std::abs(offset) < 0.5f ? offset : 0;
}

}  // namespace

int64_t Sgm_SelectDisparity(const CostVolume& sums, Rows rows, View8 disparity, View8 confidence) {
  if (rows.count() < 1) return 0;
  return SelectRows(sums, rows, CountFrom::kLastEntry, disparity, confidence);
}

int64_t Sgm_SelectDisparityVolumes(std::span<const CostVolume, 4> paths, View8 disparity,
                                   View8 confidence) {
  // The sums start at 0 and take their shape from the first path, which the others must share.
  // Padding is added along with the rest, as the selection masks it.
  CostVolume sums(paths[0].grid(), paths[0].depth());
  for (const CostVolume& path : paths) {
    for (int y = 0; y < sums.height(); ++y) {
      std::ranges::transform(sums.row(y), path.row(y), sums.row(y).begin(), std::plus<Cost>());
    }
  }
  return Sgm_SelectDisparity(sums, {0, sums.height()}, disparity, confidence);
}

int64_t Wta_SelectDisparity(const CostVolume& costs, View8 indices, View8 confidence) {
  // Returns before the division by the area.
  if (costs.grid().empty()) return 0;
  return SelectRows(costs, {0, costs.height()}, CountFrom::kFirstEntry, indices, confidence) /
         costs.grid().area();
}

void Disparity_SubpixelParabola(const CostVolume& costs, ConstView8 indices, PlaneView<float> out) {
  for (int y = 0; y < costs.height(); ++y) {
    for (int x = 0; x < costs.width(); ++x) {
      const uint8_t index = indices.at(x, y);
      out.at(x, y) = static_cast<float>(index) + VertexOffset(costs.at(x, y), index);
    }
  }
}

int64_t Wta_LeftMapFromCosts(const CostVolume& source, int step, View8 map) {
  if (source.grid().empty()) return 0;
  CostVolume sheared(source.grid(), source.depth());
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      for (int k = 0; k < source.depth(); ++k) {
        // The shift is in grid points and rounds down: with a step of 4, entry 10 is read 2 points
        // to the right. The first `step` entries stay at x, so each point keeps some cost of its
        // own to compete with kCostBeyondBorder.
        const int from = x + k / step;
        sheared.at(x, y)[k] = from < source.width() ? source.at(from, y)[k] : kCostBeyondBorder;
      }
    }
  }
  Plane8 indices(source.grid());
  const int64_t meanCost = Wta_SelectDisparity(sheared, indices);
  ExpandGrid(indices, step, map);
  return meanCost;
}

}  // namespace nimbrel::stereo

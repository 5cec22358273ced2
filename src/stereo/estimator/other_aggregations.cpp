/*
 * Offers three ways to smooth matching costs over the grid: a box mean, a product of box means at
 * three scales, and semi-global aggregation along eight paths. The first two rewrite the cost
 * volume one disparity at a time: SliceFilter loads a copy of the slice, sums it, and UpdateSlice
 * stores the outcome. The third leaves the costs alone and adds its path costs to a separate
 * volume of sums, in two sweeps of four paths each.
 */
#include "stereo/estimator/other_aggregations.h"

#include <array>
#include <utility>

#include "stereo/estimator/sgm.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

constexpr int kWeightBits = 16;

// A square window, and what its sum is multiplied by: 2^17 over the points in the sum.
struct Box {
  int radius;
  int weight;
};
constexpr Box kSmallBox = {3, 2674};
constexpr Box kMiddleBox = {10, 296};
constexpr Box kWideBox = {30, 2148};  // Weighted after each of its two passes.

int32_t Weighted(int64_t sum, int weight) {
  // Fixed-point and rounded down. With kSmallBox, 49 costs of 100 give 4900 * 2674 >> 16 = 199,
  // about twice their mean.
  return static_cast<int32_t>((sum * weight) >> kWeightBits);
}

// Box filters over the costs of one disparity.
class SliceFilter {
 public:
  explicit SliceFilter(Size grid) : slice_(grid), turned_(grid.transposed()), boxes_(grid) {}

  // Must come before Sums. The copy stays as loaded while UpdateSlice changes the volume, so
  // several radii can be summed from the same costs.
  void Load(const CostVolume& costs, int entry) {
    for (int y = 0; y < costs.height(); ++y) {
      for (int x = 0; x < costs.width(); ++x) slice_.at(x, y) = costs.at(x, y)[entry];
    }
  }

  ConstView<int32_t> slice() const { return slice_; }

  // Valid until the next call. `passWeight` is applied along the rows and again along the columns.
  ConstView<int32_t> Sums(int radius, int passWeight = 1 << kWeightBits) {
    // Each pass writes rows as columns, so the second one sums along the original columns and also
    // turns the picture back.
    SumRowsIntoColumns(slice_, radius, passWeight, turned_);
    SumRowsIntoColumns(turned_, radius, passWeight, boxes_);
    return boxes_;
  }

 private:
  static void SumRowsIntoColumns(ConstView<int32_t> src, int radius, int weight,
                                 PlaneView<int32_t> dst) {
    for (int y = 0; y < src.height; ++y) {
      int64_t sum = 0;
      for (int x = -radius; x <= radius; ++x) sum += src.nearest(x, y);
      for (int x = 0; x < src.width; ++x) {
        dst.at(y, x) = Weighted(sum, weight);
        // One cost enters and one leaves, whatever the radius. The subtraction is done in 64 bits.
        sum += int64_t{src.nearest(x + radius + 1, y)} - src.nearest(x - radius, y);
      }
    }
  }

  Plane<int32_t> slice_;
  Plane<int32_t> turned_;
  Plane<int32_t> boxes_;
};

// Replaces one entry of every point by value(point, entry).
template <typename Value>
void UpdateSlice(CostVolume& costs, int entry, const Value& value) {
  for (int y = 0; y < costs.height(); ++y) {
    for (int x = 0; x < costs.width(); ++x) {
      Cost& cost = costs.at(x, y)[entry];
      // The value is worked out in 64 bits and converted to Cost only here.
      cost = static_cast<Cost>(value(Point{x, y}, int64_t{cost}));
    }
  }
}

// The paths that reach a point from the row before, by how many columns they move.
constexpr std::array kSlants = {-1, 0, 1};
using SlantedPaths = std::array<PathCosts, kSlants.size()>;

// Four of the eight paths. `direction` is 1 from the top left, -1 from the bottom right.
void SweepFourPaths(const CostVolume& costs, ConstView8 guide, int direction,
                    Plane<SlantedPaths>& twoRows, Volume<uint16_t>& sums) {
  const PathCosts start(costs.depth());
  // Clears the paths of the previous sweep. The first and last columns are never written
  // afterwards, so slanted paths that enter from there start afresh.
  twoRows.Fill({start, start, start});
  for (int row = 1; row < costs.height() - 1; ++row) {
    const int y = direction > 0 ? row : costs.height() - 1 - row;
    const auto before = twoRows.row(row % 2), current = twoRows.row(1 - row % 2);
    std::array<PathCosts, 2> along = {start, start};
    for (int column = 1; column < costs.width() - 1; ++column) {
      const int x = direction > 0 ? column : costs.width() - 1 - column;
      const auto carry = [&](const PathCosts& previous, Point from, PathCosts& next) {
        // The penalties follow the step in the guide between this point and the one the path comes
        // from, so the guide must have the size of the grid.
        const int gradient = AbsDiff(guide.at(x, y), guide.at(from.x, from.y));
        Sgm_PathStep(previous, costs.at(x, y).data(), PenaltiesAcross(gradient), next);
        next.AddTo(sums.at(x, y).data());
      };
      carry(along[column % 2], {x - direction, y}, along[1 - column % 2]);
      for (size_t i = 0; i < kSlants.size(); ++i) {
        carry(before[x + kSlants[i]][i], {x + kSlants[i], y - direction}, current[x][i]);
      }
    }
  }
}

}  // namespace

void CostVolume_BoxMean(CostVolume& costs, int window, int step) {
  const int radius = step == 1 ? window / 2 : 1;
  // About twice the mean: at radius 1 the weight is 14562, and nine costs of 100 give 199. On a
  // grid coarser than the pixels the window is 3 x 3 points, whatever `window` says.
  const int weight = 2 * ((1 << kWeightBits) / Square(2 * radius + 1));
  IfMemoryAllows([&] {
    SliceFilter filter(costs.grid());
    for (int entry = 0; entry < costs.depth(); ++entry) {
      filter.Load(costs, entry);
      const ConstView<int32_t> sums = filter.Sums(radius);
      UpdateSlice(costs, entry,
                  [&](Point p, int64_t) { return Weighted(sums.at(p.x, p.y), weight); });
    }
  });
}

void CostVolume_MultiScaleProduct(CostVolume& costs) {
  IfMemoryAllows([&] {
    SliceFilter filter(costs.grid());
    for (int entry = 0; entry < costs.depth(); ++entry) {
      filter.Load(costs, entry);
      const ConstView<int32_t> wide = filter.Sums(kWideBox.radius, kWideBox.weight);
      // Each of the two passes doubles, so costs of 100 become 199 and then 397, about four times
      // the mean. This replaces the entry, and the smaller boxes then multiply it.
      UpdateSlice(costs, entry, [&](Point p, int64_t) { return wide.at(p.x, p.y); });

      for (const Box box : {kSmallBox, kMiddleBox}) {
        const Rect inner = {box.radius + 1, box.radius + 1, costs.width() - box.radius,
                            costs.height() - box.radius};
        const ConstView<int32_t> sums = filter.Sums(box.radius);
        UpdateSlice(costs, entry, [&](Point p, int64_t product) {
          // Outside the inner rectangle the factor is the point's own loaded cost instead of the
          // box value.
          return product * (inner.Contains(p) ? Weighted(sums.at(p.x, p.y), box.weight)
                                              : filter.slice().at(p.x, p.y));
        });
      }
    }
  });
}

void Sgm_AggregateEightPaths(const CostVolume& costs, ConstView8 guide, Volume<uint16_t>& sums) {
  if (costs.width() < 1 || costs.height() < 2) return;
  IfMemoryAllows([&] {
    // Two rows are enough, as a path looks back by one row at most.
    Plane<SlantedPaths> twoRows({costs.width(), 2});
    for (int direction : {1, -1}) SweepFourPaths(costs, guide, direction, twoRows, sums);
    const int last = sums.height() - 1;
    // The sweeps skip the outer rows, which take the sums of their neighbours. The early return
    // above ensures that row 1 exists.
    std::ranges::copy(sums.row(1), sums.row(0).begin());
    std::ranges::copy(sums.row(last - 1), sums.row(last).begin());
  });
}

}  // namespace nimbrel::stereo

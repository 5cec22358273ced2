/*
 * Replaces each cost by its mean over a region of similar colour. The horizontal pass takes the
 * sum over every point's horizontal arms from running sums along the row; the vertical pass
 * accumulates these down the columns, subtracts at the two ends of the vertical arms and divides
 * by a count gathered in the same way. All rows must be through the first pass before any band of
 * columns starts, because vertical arms cross into other rows and the second pass overwrites both
 * the sums and the costs.
 */
#include "stereo/estimator/cross_aggregate.h"

#include <algorithm>
#include <functional>

#include "stereo/imaging/area_scale.h"
#include "stereo/imaging/morphology.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

constexpr int kColourTolerance = 12;
constexpr int kDirectColourTolerance = 21;
constexpr int kReciprocalBits = 16;
constexpr uint32_t kReciprocalOne = 1u << kReciprocalBits;

using Reciprocal = uint32_t (*)(uint32_t count);
// Rounding shows where a mean is exact: 6 points of cost 100 sum to 600, which gives 100 with this
// reciprocal of 10923 but 99 with the truncated 10922.
uint32_t NearestReciprocal(uint32_t count) { return (kReciprocalOne + count / 2) / count; }
uint32_t TruncatedReciprocal(uint32_t count) { return kReciprocalOne / count; }

// out = operation(a, b) over the padded values of one point.
template <typename A, typename B, typename Out, typename Operation>
void Combine(const A* __restrict a, const B* __restrict b, int stride, Out* __restrict out,
             Operation operation) {
  // The stride is a whole number of vectors, and the fixed inner count suits vector instructions.
  // `out` must not overlap the inputs, as __restrict promises.
  for (int first = 0; first < stride; first += CostVolume::kLanes) {
    for (int i = first; i < first + CostVolume::kLanes; ++i) out[i] = operation(a[i], b[i]);
  }
}

template <typename Length>
void SumAlongRows(const CostVolume& costs, ConstView<CrossArms<Length>> arms, ConstView8 mask,
                  Rows rows, CrossSums& sums) {
  const int stride = costs.stride();
  // Entry x holds what lies to the left of point x.
  Volume<uint32_t> running({costs.width() + 1, 1}, costs.depth());
  Buffer<uint32_t> runningCount(costs.width() + 1, 0);
  const auto leftOf = [&](int x) { return running.at(x, 0).data(); };

  for (int y : rows) {
    // Entry 0 is shared by all rows; whatever it holds cancels out when two entries are
    // subtracted.
    for (int x = 0; x < costs.width(); ++x) {
      const uint8_t masked = mask.empty() ? kMaskSet : mask.at(x, y);
      runningCount[x + 1] = runningCount[x] + (masked == kMaskSet ? 1 : 0);
      if (masked == 0) {
        // The total is carried on even where a point adds nothing, since the next entry builds on
        // it.
        std::copy_n(leftOf(x), stride, leftOf(x + 1));
      } else {
        Combine(leftOf(x), costs.at(x, y).data(), stride, leftOf(x + 1), std::plus<uint32_t>());
      }
    }
    for (int x = 0; x < costs.width(); ++x) {
      // With x = 5, left = 2 and right = 3, entry 9 minus entry 3 leaves the points 3 to 8.
      const int first = x - arms.at(x, y).left, end = x + arms.at(x, y).right + 1;
      sums.counts.at(x, y + 1) = runningCount[end] - runningCount[first];
      Combine(leftOf(end), leftOf(first), stride, sums.costs.at(x, y + 1).data(), std::minus());
    }
  }
}

// Afterwards row y holds what lies above grid row y.
void AccumulateDownwards(CrossSums& sums, Rows columns) {
  const auto addTo = [](uint32_t* row, const uint32_t* above, int count) {
    std::transform(row, row + count, above, row, std::plus());
  };
  // Runs from the top, so that each row adds one that is already accumulated. It works in place: a
  // second run over the same columns needs a new horizontal pass first.
  for (int y = 1; y < sums.counts.height(); ++y) {
    // `columns` is a range of columns in spite of its type, so its `top` is the first column.
    addTo(&sums.counts.at(columns.top, y), &sums.counts.at(columns.top, y - 1), columns.count());
    addTo(sums.costs.at(columns.top, y).data(), sums.costs.at(columns.top, y - 1).data(),
          columns.count() * sums.costs.stride());
  }
}

template <typename Length>
void AverageAlongColumns(CrossSums& sums, ConstView<CrossArms<Length>> arms, Rows columns,
                         Reciprocal reciprocalOf, CostVolume& costs) {
  if (columns.count() < 1) return;
  AccumulateDownwards(sums, columns);
  for (int y = 0; y < costs.height(); ++y) {
    for (int x : columns) {
      // With y = 10, up = 1 and down = 2, row 13 minus row 9 leaves the grid rows 9 to 12.
      const int first = y - arms.at(x, y).up, end = y + arms.at(x, y).down + 1;
      const uint32_t count = sums.counts.at(x, end) - sums.counts.at(x, first);
      // Only a mask can lead here, because otherwise the region holds at least the point itself.
      if (count == 0) continue;
      const auto store = [&](auto mean) {
        Combine(sums.costs.at(x, end).data(), sums.costs.at(x, first).data(), costs.stride(),
                costs.at(x, y).data(), mean);
      };
      // From 65536 points on, the reciprocal would be 1 or 0 and useless as a factor.
      if (count < kReciprocalOne) {
        const uint32_t reciprocal = reciprocalOf(count);
        store([=](uint32_t a, uint32_t b) { return ((a - b) * reciprocal) >> kReciprocalBits; });
      } else {
        store([=](uint32_t a, uint32_t b) { return (a - b) / count; });
      }
    }
  }
}

}  // namespace

void CrossSums::ResizeFor(const CostVolume& volume) {
  // The extra row gives the end of a down arm that reaches the last grid row a valid index.
  const Size size = {volume.width(), volume.height() + 1};
  costs.Resize(size, volume.depth());
  counts.Resize(size);
  std::ranges::fill(counts.row(0), 0);
}

void CrossAggregate_Horizontal(const CostVolume& costs, ConstView<CrossArms<uint8_t>> arms,
                               Rows rows, CrossSums& sums) {
  SumAlongRows(costs, arms, {}, rows, sums);
}

void CrossAggregate_Vertical(CrossSums& sums, ConstView<CrossArms<uint8_t>> arms, Rows columns,
                             CostVolume& costs) {
  AverageAlongColumns(sums, arms, columns, NearestReciprocal, costs);
}

void CrossAggregate_Costs(CostVolume& costs, ConstView<Triple8> guide, int armBase, int step,
                          CrossSums& sums) {
  if (costs.grid().empty()) return;
  // Everything that allocates comes before the vertical pass, the only one to write `costs`, so a
  // lack of memory cannot leave them half averaged.
  IfMemoryAllows([&] {
    const Rows rows = {0, costs.height()};
    Plane<CrossArms<uint8_t>> arms(costs.grid());
    sums.ResizeFor(costs);
    // Arms are counted in grid points: a base of 501 with a step of 4 allows 125.
    CrossArms_Build8(guide, {armBase / step, kColourTolerance}, rows, arms);
    CrossAggregate_Horizontal(costs, arms, rows, sums);
    CrossAggregate_Vertical(sums, arms, {0, costs.width()}, costs);
  });
}

void CrossAggregate_Direct(CostVolume& costs, ConstView<Triple8> picture, int armBase, int step,
                           ConstView8 mask) {
  if (costs.grid().empty()) return;
  IfMemoryAllows([&] {
    Plane<Triple8> guide(costs.grid());
    Plane<CrossArms<uint32_t>> arms(costs.grid());
    CrossSums sums;
    sums.ResizeFor(costs);
    // The picture is shrunk first, because the arms are grown on the grid.
    DownScale_Area(picture, guide, step);
    CrossArms_Build32(guide, {armBase / step, kDirectColourTolerance}, arms);
    SumAlongRows<uint32_t>(costs, arms, mask, {0, costs.height()}, sums);
    AverageAlongColumns<uint32_t>(sums, arms, {0, costs.width()}, TruncatedReciprocal, costs);
  });
}

}  // namespace nimbrel::stereo

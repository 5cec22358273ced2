// Semi-global matching (Hirschmueller, 2008): costs are carried along paths through the grid, and a
// change of disparity on the way is penalised.
//
// Volumes have at most kMaxDisparityCount disparities, and costs small enough that the sum of all
// paths fits a Cost.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/plane.h"
#include "stereo/estimator/volume.h"
#include "stereo/rectify/disparity_range.h"

namespace nimbrel::stereo {

struct Penalties {
  Cost step;  // For a change by one disparity.
  Cost jump;  // For any larger change.
};

// A jump comes cheaper where the picture has an edge between the two points.
constexpr Penalties PenaltiesAcross(int gradient) {
  constexpr int kStep = 20, kJumpWhereFlat = 100, kLargestDiscount = 90;
  return {kStep, static_cast<Cost>(kJumpWhereFlat - std::min(gradient, kLargestDiscount))};
}

// The cost of the cheapest path to a point, for each disparity there.
class PathCosts {
 public:
  // All 0, which is what a path starts from: its first point then gets its own costs.
  explicit PathCosts(int depth);

  std::span<const Cost> values() const { return {data(), static_cast<size_t>(depth_)}; }

  // Carries `previous`, of the same depth, on to a point of a volume.
  friend void Sgm_PathStep(const PathCosts& previous, const Cost* costs, Penalties penalties,
                           PathCosts& next);

  // Adds to a point of a volume, wrapping.
  void AddTo(uint16_t* sums) const;

 private:
  // On both sides of the values stand entries that never win, so the ends need no special case.
  static constexpr int kGuard = CostVolume::kLanes;

  Cost* data() { return entries_.data() + kGuard; }
  const Cost* data() const { return entries_.data() + kGuard; }

  alignas(16) std::array<Cost, kMaxDisparityCount + 2 * kGuard> entries_;
  int depth_;
  Cost least_ = 0;
};

// The same step for plain values: the path's costs replace the point's own.
void Sgm_PathStepInPlace(std::span<const Cost> previous, Penalties penalties,
                         std::span<Cost> costs);

// The absolute difference from each pixel to the next one to the right and below; the last column
// of `x` and the last row of `y` are not written.
struct SgmGradients {
  Plane8 x;
  Plane8 y;
};
SgmGradients Sgm_Gradients(ConstView8 picture);

// Each path is a single walk over the grid that turns round at the end of every row or column. It
// adds its costs to `sums`; the last of an odd number of lines adds its own costs instead.
struct SgmPathJob {
  const CostVolume& costs;
  const SgmGradients& gradients;
  CostVolume& sums;
};
void Sgm_PathRowsFromTop(const SgmPathJob& job);
void Sgm_PathColumnsFromLeft(const SgmPathJob& job);
void Sgm_PathRowsFromBottom(const SgmPathJob& job);
void Sgm_PathColumnsFromRight(const SgmPathJob& job);

// Sums the four paths in `sums`, which is scratch, and selects from them as Sgm_SelectDisparity
// does. All planes have the size of the grid, which is not empty. Returns twice the mean of the
// winning sums.
int Sgm_Aggregate(const CostVolume& costs, ConstView8 picture, CostVolume& sums, View8 disparity,
                  View8 confidence);

}  // namespace nimbrel::stereo

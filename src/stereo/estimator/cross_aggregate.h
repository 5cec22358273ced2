// Averaging matching costs over regions of one colour (Zhang, Lu and Lafruit, 2009). The region of
// a point is the horizontal arms of all points on its vertical arm; running sums make the time
// independent of its size. Means are taken with a 16-bit reciprocal, whose error is the same for
// all disparities of a point.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"
#include "stereo/estimator/cross_arms.h"
#include "stereo/estimator/volume.h"

namespace nimbrel::stereo {

// What the horizontal pass leaves for the vertical one. Grid row y is row y + 1 here, below a row
// of zeros.
struct CrossSums {
  Volume<uint32_t> costs;
  Plane<uint32_t> counts;

  void ResizeFor(const CostVolume& volume);
};

// `guide` has the size of the grid, whose points are `step` pixels apart; `armBase` is the longest
// arm in pixels. `sums` is scratch. Without memory the costs stay as they are.
void CrossAggregate_Costs(CostVolume& costs, ConstView<Triple8> guide, int armBase, int step,
                          CrossSums& sums);

// Its two passes, for a band of rows and then a band of columns. Bands may run side by side.
void CrossAggregate_Horizontal(const CostVolume& costs, ConstView<CrossArms<uint8_t>> arms,
                               Rows rows, CrossSums& sums);
void CrossAggregate_Vertical(CrossSums& sums, ConstView<CrossArms<uint8_t>> arms, Rows columns,
                             CostVolume& costs);

// A variant that makes its guide from the full-size `picture` of either camera and is more tolerant
// of colour. Points whose `mask` is 0 add no cost and only those at 255 count; a region without any
// keeps its costs. An empty mask is all 255.
void CrossAggregate_Direct(CostVolume& costs, ConstView<Triple8> picture, int armBase, int step,
                           ConstView8 mask);

}  // namespace nimbrel::stereo

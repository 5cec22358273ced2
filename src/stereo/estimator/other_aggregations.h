// Ways to aggregate a cost volume that the estimator does not use. Without memory they do nothing.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "stereo/estimator/volume.h"

namespace nimbrel::stereo {

// Each cost becomes just under twice the mean of a square around it, with the border repeated. The
// square has the side `window` on a grid of every pixel, and 3 for a larger `step`.
void CostVolume_BoxMean(CostVolume& costs, int window, int step);

// Each cost becomes the low 16 bits of the product of its doubled means over 7 x 7 and 21 x 21
// points and its quadrupled mean over 61 x 61. Near the border the cost itself stands in for the
// first two.
void CostVolume_MultiScaleProduct(CostVolume& costs);

// Semi-global aggregation along eight straight paths, added to `sums` for all but the border
// points. The first and last row then copy their neighbours. `guide` has the size of the grid.
void Sgm_AggregateEightPaths(const CostVolume& costs, ConstView8 guide, Volume<uint16_t>& sums);

}  // namespace nimbrel::stereo

// Picking each point's cheapest disparity from a volume. On a tie the first entry wins.
//
// The confidence grows with the lead over the second cheapest entry, from 0 for none to 255 for a
// lead of 80 %; an empty view leaves it out. Maps have the size of the grid unless said otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"
#include "parallel/bands.h"
#include "stereo/estimator/volume.h"

namespace nimbrel::stereo {

// For a volume that starts at the largest disparity: writes how far the winner lies above the
// smallest. Returns the sum of the winning costs.
int64_t Sgm_SelectDisparity(const CostVolume& sums, Rows rows, View8 disparity, View8 confidence);

// The same for all rows of the sum of four paths that were kept apart.
int64_t Sgm_SelectDisparityVolumes(std::span<const CostVolume, 4> paths, View8 disparity,
                                   View8 confidence);

// Writes the winner's index. Returns the mean of the winning costs, or 0 for an empty grid.
int64_t Wta_SelectDisparity(const CostVolume& costs, View8 indices, View8 confidence = {});

// Moves such indices to the vertex of the parabola through three costs, where that is less than
// half an entry away.
void Disparity_SubpixelParabola(const CostVolume& costs, ConstView8 indices, PlaneView<float> out);

// Selects from `source` with entry k taken k pixels further to the right, and expands the indices
// to `map`, which has `step` pixels for each grid point. Returns what Wta_SelectDisparity does.
int64_t Wta_LeftMapFromCosts(const CostVolume& source, int step, View8 map);

// The same for a second map, which need not exist: an empty one gives 0.
inline int64_t Wta_RightMapFromCosts(const CostVolume& source, int step, View8 map) {
  return map.empty() ? 0 : Wta_LeftMapFromCosts(source, step, map);
}

}  // namespace nimbrel::stereo

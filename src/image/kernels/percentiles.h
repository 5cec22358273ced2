// The range of levels that a plane uses, apart from outliers.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"

namespace nimbrel::image {

using Histogram = std::array<int32_t, 256>;

// Both ends belong to the range. As it stands it is the range of no samples.
struct LevelRange {
  int low = 255;
  int high = 0;

  friend bool operator==(LevelRange, LevelRange) = default;
};

// Counts the samples of a grid of `count` points that lie `step` pixels apart, from (0, 0) on.
Histogram Histogram_OfGrid(ConstView8 plane, int step, Size count);

// What is left when `outliers` samples are dropped at either end.
LevelRange Histogram_Trim(const Histogram& histogram, int outliers);

// What is left of every second pixel of every second row when `perMille` (at most 100) of them are
// dropped at either end.
LevelRange Histogram_Percentiles(ConstView8 plane, int perMille);

}  // namespace nimbrel::image

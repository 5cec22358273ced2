// Removes small islands of disparity.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

struct SpeckleRule {
  int invalid;  // The value of pixels without a disparity, which removed pixels get.
  int maxSize;  // The largest region that is removed, in pixels.
  int maxDiff;  // The largest step between 4-connected neighbours of one region.
};

// Removed pixels also get confidence 0. With a pool the rows are cut into four bands, and the
// part of a region in each band is judged alone. The cut is made as if there were `marginRows`
// more rows above and below.
void filterSpeckles(ParallelEngine* pool, PlaneView<int16_t> disparity,
                    PlaneView<int32_t> confidence, SpeckleRule rule, int marginRows = 0);

}  // namespace nimbrel::disparity

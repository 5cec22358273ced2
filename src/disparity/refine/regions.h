// Finding islands in a disparity map: regions of middling size that differ from all around them.
#pragma once

#include "base/plane.h"
#include "image/kernels/flood_fill.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Cuts the range from `min` to `max` into `levels` (1 to 9) equal bins, and labels every pixel with
// the number of its bin, from 1. Values outside the range join the nearest bin.
void Disparity_Quantize(ParallelEngine* pool, ConstView8 disparity, View8 labels, int min, int max,
                        int levels);

// The connected regions of one label that count as islands.
struct IslandLimits {
  int minArea = 0;  // Pixels; both limits are included.
  int maxArea = 0;
  image::Connectivity connectivity = image::Connectivity::kEight;
};

// Sets the islands to 0 in `disparity` and in `labels`; all other labels end up above `levels`.
void RegionCleanup_Single(View8 labels, int levels, View8 disparity, const IslandLimits& limits);

// The same for two labellings: `disparity` is cleared only where both have an island.
void RegionCleanup_Pair(View8 labelsA, int levelsA, View8 labelsB, int levelsB, View8 disparity,
                        const IslandLimits& limits);

}  // namespace nimbrel::disparity

// Cutting a picture into connected regions.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace nimbrel::stereo {

// The label that all regions from this one on share.
inline constexpr int kLastRegionLabel = 99998;

// Numbers the 4-connected regions of equal value from 1, in the order of their first pixels.
// Returns the next free label, but at most kLastRegionLabel, and 0 without memory.
int LabelRegions(ConstView8 map, PlaneView<int32_t> labels, MemoryContext context = kDefaultHeap);

// Segments a picture into regions over which its colour changes evenly; a larger `scale` favours
// larger regions. Labels the six largest from 1 by falling size and everything else 0, and returns
// the next free label.
int Segment_LargestRegions(ConstView<Triple8> picture, View8 labels, int scale);

}  // namespace nimbrel::stereo

// Edge-aware filters that sweep over a map, and pull each value towards two neighbours that the
// sweep has already passed. A neighbour weighs the less the more its colour in the guide differs.
//
// Sweeps leave out the first 3 rows and 32 columns when they start there, and the last 4 likewise.
// Guide and map have one size. Without memory the map stays as it is.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::stereo {

// A neighbour's weight by the sum of three channel differences: 4096 for none, 0 from 100 on.
std::span<const uint16_t> RecursiveFilter_WeightTable();

// 2^24 / (256 + s), for the sum s of two such weights.
std::span<const uint32_t> RecursiveFilter_NormTable();

// Four diagonal sweeps. A guide record is GRAY or has three bytes per pixel; in a gray one a pixel
// and the two after it stand for the channels.
void RecursiveFilter_GuidedGray(const ImageRecord& guide, View8 map);
void RecursiveFilter_Int32Guided3(ConstView<Triple8> guide, PlaneView<int32_t> map);

// The same with a sixth of the weight on a pixel's own value, which must not be negative.
void RecursiveFilter_Int32(const ImageRecord& guide, PlaneView<int32_t> map);

// One sweep down and one up, with both neighbours in the previous row. Much faster.
void RecursiveFilter_Guided3(ConstView<Triple8> guide, View8 map);

// RecursiveFilter_GuidedGray for a gray guide, else RecursiveFilter_Guided3.
void DisparityRefine_Recursive(const ImageRecord& guide, View8 disparity);

}  // namespace nimbrel::stereo

// Grades disparities by how well the view from the right picture agrees with them.
#pragma once

#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "disparity/matching/stereo_bm_params.h"

namespace nimbrel::disparity {

// For one column of the right picture, the cheapest of the matches that land on it.
struct RightViewMatch {
  int32_t disparity;
  int32_t cost;
};

// Grades one row: full confidence within `disp12MaxDiff` of the right view, falling by a factor
// of e with every whole pixel beyond that, and 1 where there is no disparity. Columns that the
// disparity range could take out of the right picture keep their confidence. Valid disparities
// lie within that range.
void validateDisparity(std::span<const int32_t> disparity, std::span<const int32_t> cost,
                       std::span<int32_t> confidence, const StereoBMParams& params,
                       Buffer<RightViewMatch>& scratch);

}  // namespace nimbrel::disparity

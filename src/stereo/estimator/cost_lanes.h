// The costs of a point as vectors.
#pragma once

#include "base/simd.h"
#include "stereo/estimator/volume.h"

namespace nimbrel::stereo {

using CostLanes = cv::v_int16x8;

// The disparity indices of the vector that starts at `first`.
inline CostLanes LaneIndices(int first) {
  return CostLanes(0, 1, 2, 3, 4, 5, 6, 7) + cv::v_setall_s16(static_cast<Cost>(first));
}

// `filler` in the lanes that hold padding, for the vector that starts at `first`.
inline CostLanes WithPadding(CostLanes values, int first, int depth, Cost filler) {
  if (first + CostVolume::kLanes <= depth) return values;
  return cv::v_select(LaneIndices(first) < cv::v_setall_s16(static_cast<Cost>(depth)), values,
                      cv::v_setall_s16(filler));
}

}  // namespace nimbrel::stereo

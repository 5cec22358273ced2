// Finds, from the two pictures alone, the warps that bring matching points onto the same row.
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "disparity/selfcalib/point_match.h"
#include "geometry/mat3.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

struct SelfCalibration {
  // From each picture to its rectified form, with element (2, 2) equal to 1.
  geometry::Mat3d left = geometry::Mat3_Identity<double>();
  geometry::Mat3d right = geometry::Mat3_Identity<double>();
  // Of the rectified pair. An end that too few matches support is INT_MAX (min) or INT_MIN (max).
  DisparityRange range;
};

// Tracks corners from `left` into `right`, which have one size, and fits the two cameras to them.
// `maxShift` is the largest expected shift along each axis and `focal` the focal length, both in
// pixels of these pictures. kBadState when too few tracks agree or the fit is poor: the
// homographies are then the identity, and the range is left as it was.
Status SelfCalib_Run(ParallelEngine* pool, ConstView8 left, ConstView8 right, int maxShift,
                     float focal, SelfCalibration& result);

}  // namespace nimbrel::disparity

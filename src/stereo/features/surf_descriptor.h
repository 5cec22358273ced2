// Describing the surroundings of keypoints.
#pragma once

#include <span>

#include "stereo/features/keypoint.h"
#include "stereo/imaging/integral_image.h"

namespace nimbrel::stereo {

// Upright, from a window that reaches 10 scales to the left and above the keypoint and 6 to the
// right and below. It must lie inside the picture and clear of its first row and column.
SurfDescriptor SurfDescriptor_Compute(IntegralView integral, const SurfKeypoint& keypoint);

inline void SurfDescriptor_ComputeAll(IntegralView integral, std::span<SurfKeypoint> keypoints) {
  for (SurfKeypoint& keypoint : keypoints) {
    keypoint.descriptor = SurfDescriptor_Compute(integral, keypoint);
  }
}

}  // namespace nimbrel::stereo

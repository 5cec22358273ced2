// Telling true matches from false ones by random sampling. The same input gives the same result.
//
// `inliers` has one flag for each match and is written only when a model is found, so never with
// fewer matches than a sample holds. Both routines give kInvalidArgument unless threshold > 0 and
// 0 < passRatio < 1.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "geometry/mat3.h"
#include "stereo/features/keypoint.h"

namespace nimbrel::stereo {

// Flags the matches within one pixel, whatever the threshold, of a plane y2 = a x1 + b y1 + c.
Status FMatrix_RANSAC_3_Point(std::span<const FeatureMatch> matches, std::span<uint8_t> inliers,
                              double threshold, double passRatio);

// Finds the fundamental matrix of p2' * F * p1 = 0 from samples of seven, and flags the matches
// within `threshold` pixels of their epipolar lines. It stops early once it is `passRatio` certain.
// Here `inliers` may be empty.
Status FMatrix_RANSAC(std::span<const FeatureMatch> matches, std::span<uint8_t> inliers,
                      geometry::Mat3d& fundamental, double threshold, double passRatio);

}  // namespace nimbrel::stereo

// Finding the same scene points in two pictures that show nearly the same view.
#pragma once

#include <span>
#include <vector>

#include "base/plane.h"
#include "stereo/features/keypoint.h"

namespace nimbrel::stereo {

// At most 500 keypoints with their descriptors; none in a picture below 126 x 144.
std::vector<SurfKeypoint> SurfMatcher_DetectDescribe(ConstView8 gray, int threshold);

inline constexpr int kNoMatch = -1;

// For each keypoint of `first`, the index of its partner in `second`: the nearby keypoint of its
// own sign that resembles it most, unless another of `first` resembles that one as much.
std::vector<int> SurfMatcher_MatchDescriptors(std::span<const SurfKeypoint> first,
                                              std::span<const SurfKeypoint> second);

std::vector<FeatureMatch> SurfMatcher_MatchPair(ConstView8 first, ConstView8 second);

}  // namespace nimbrel::stereo

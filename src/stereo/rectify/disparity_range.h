// The disparities that a scene holds, judged from its matches.
#pragma once

#include <span>

#include "stereo/features/keypoint.h"
#include "stereo/rectify/rotation_model.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

inline constexpr int kMaxDisparityCount = 64;
inline constexpr int kRangeMargin = 18;  // Pixels.

// From the lowest to the highest cluster of x1 - x2 within half of `span` either way, widened by
// kRangeMargin at both ends, less one at the top, and then cut to the kMaxDisparityCount nearest
// for a sensor turned by `degree` (SearchWindow). An end without a cluster is taken from
// `previous`.
DisparityRange StereoMatch_RangeFromMatches(std::span<const FeatureMatch> matches, int span,
                                            DisparityRange previous, int degree);

// The same after rectification.
DisparityRange StereoMatch_RangeFromRectifiedMatches(std::span<const FeatureMatch> matches,
                                                     const HomographyPair& homographies, int span,
                                                     DisparityRange previous, int degree);

}  // namespace nimbrel::stereo

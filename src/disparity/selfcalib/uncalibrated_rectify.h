// Rectifying homographies from point matches, and the disparities that they leave.
#pragma once

#include <span>

#include "base/shapes.h"
#include "disparity/selfcalib/point_match.h"
#include "disparity/selfcalib/rectify_model.h"

namespace nimbrel::disparity {

struct Rectification {
  HomographyPair homographies;
  float rms;  // Pixels for each match, the priors included. Not finite for hopeless input.
};

// Fits a RectifyModel by the Levenberg-Marquardt method, starting from parallel cameras with a
// focal length of `focal` pixels.
Rectification SelfCalib_Rectify(std::span<const PointMatch> matches, Size size,
                                CameraFreedom freedom, float focal);

// The disparities of the matches that end up within 1.5 rows of each other, without the two most
// extreme at each end. If those are under 70 %, matches within 3 rows count instead and only the
// lower end is trimmed. An end with too few matches is INT_MAX (min) or INT_MIN (max).
DisparityRange SelfCalib_DisparityRange(std::span<const PointMatch> matches,
                                        const HomographyPair& homographies);

}  // namespace nimbrel::disparity

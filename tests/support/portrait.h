// A real portrait for the face tests: astronaut.png of Debian's python3-skimage, which
// scripts/fetch_portrait.sh puts into build/photos/.
#pragma once

#include <opencv2/core.hpp>

#include "base/shapes.h"

namespace nimbrel::test {

// The 512 x 512 portrait in BGR; empty, with a failure that says how to fetch it, when absent.
cv::Mat3b Portrait();

// Where its one face is, from OpenCV's frontal Haar cascade (176, 66, 95 x 95): centre and side.
inline constexpr Point kPortraitFaceCentre = {223, 113};
inline constexpr int kPortraitFaceSide = 95;

}  // namespace nimbrel::test

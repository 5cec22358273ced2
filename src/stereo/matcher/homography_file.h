// Keeping a matcher's rectification in a small text file: its working size, both homographies
// row by row, and the disparity range.
#pragma once

#include "stereo/matcher/context.h"

namespace nimbrel::stereo {

// True once the whole file is written.
bool StereoMatch_SaveHomography(const char* path, const StereoMatchContext& context);

// True when the context now holds the file's homographies, their inverses and its range. For a
// file made at a larger working size of the same aspect, s is the whole ratio of the heights: each
// homography H becomes S H S^-1 with S = diag(s, s, 1), and the range is multiplied by s. Any other
// file, or a damaged one, changes nothing. The sampling maps are not rebuilt.
bool StereoMatch_LoadHomography(const char* path, StereoMatchContext& context);

}  // namespace nimbrel::stereo

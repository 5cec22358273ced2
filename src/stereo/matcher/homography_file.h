// Keeping a matcher's rectification in a small text file: its working size, both homographies
// row by row, and the disparity range.
#pragma once

#include "stereo/matcher/context.h"

namespace nimbrel::stereo {

// True once the whole file is written.
bool StereoMatch_SaveHomography(const char* path, const StereoMatchContext& context);

// True when the context now holds the file's homographies, their inverses and its range. A file
// made for a larger working size of the same aspect is scaled down by the whole ratio of the
// heights; any other file, or a damaged one, changes nothing. The sampling maps are not rebuilt.
bool StereoMatch_LoadHomography(const char* path, StereoMatchContext& context);

}  // namespace nimbrel::stereo

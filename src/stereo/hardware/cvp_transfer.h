// The way of a pair to the vision processor, and of its result back. The processor wants pictures
// of its own size in which nearer things lie further left in the right one, and searches from 0.
#pragma once

#include <optional>

#include "base/plane.h"
#include "platform/cvp/cvp.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

struct PairViews {
  View8 left;
  View8 right;
};

// How the pair lies, by the matcher's rectification.
struct PairLayout {
  int degree = 0;
  DisparityRange range;
  int configuredMin = 0;  // The range's minimum when the engine was set up; used at degree code 0.
  // As in CvpSettings: set where the search cannot cover the range.
  std::optional<int> reach = std::nullopt;
};

// Turns or mirrors the pair, moves the right picture by the far end of the range and scales both
// into `inputs`. Where the search cannot cover the range, the picture is moved so that the search
// ends at the range's near end instead, and what lies farther reads as its farthest level.
// Mirroring and moving happen in place; `turned` is scratch.
void CvpDepthEngine_PrepareInputs(PairViews pair, PairViews inputs, const PairLayout& layout,
                                  Plane8& turned);

// Samples the outputs for images of `imageSize` into two planes of one size, which lie like the
// pair did. The mask is 255 where the disparity is valid and 0 elsewhere.
void CvpDepthEngine_UnpackOutput(const DfsOutputs& outputs, Size imageSize, int degree,
                                 View8 disparity, View8 mask);

}  // namespace nimbrel::stereo

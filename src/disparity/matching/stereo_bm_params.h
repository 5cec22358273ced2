// The block matcher's settings, and the formats of its results.
#pragma once

#include <cstdint>

#include "base/shapes.h"

namespace nimbrel::disparity {

// Disparities are fixed-point numbers in 1/16 pixel.
inline constexpr int kDisparityBits = 4;
inline constexpr int kDisparityScale = 1 << kDisparityBits;

// Confidences run from 1 (no disparity, or a contradicted one) to full; 0 is "not graded".
inline constexpr int32_t kFullConfidence = 1 << 14;

enum PreFilterType : int { PREFILTER_NORMALIZED_RESPONSE = 0, PREFILTER_XSOBEL = 1 };

struct StereoBMParams {
  int preFilterType = PREFILTER_XSOBEL;
  int preFilterSize = 9;  // Side of the normalized response's window.
  int preFilterCap = 31;  // Prefiltered pixels lie in 0..2 * cap.
  int SADWindowSize = 21;
  int minDisparity = 0;
  int numDisparities = 64;
  int textureThreshold = 10;  // Least sum of |prefiltered pixel - cap| over a window.
  int uniquenessRatio = 15;   // Percent by which every rival must cost more than the winner.
  int speckleRange = 0;       // Largest step inside a region, in 1/16 pixel.
  int speckleWindowSize = 0;  // Regions of up to this many pixels are removed.
  Rect roi1{};                // Both are only stored.
  Rect roi2{};
  int disp12MaxDiff = -1;  // Pixels by which the two views may disagree; negative for no check.

  int maxDisparity() const { return minDisparity + numDisparities - 1; }
  // What a pixel without a disparity holds.
  int invalidValue() const { return (minDisparity - 1) * kDisparityScale; }
};

}  // namespace nimbrel::disparity

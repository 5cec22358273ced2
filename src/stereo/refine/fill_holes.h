#pragma once

#include <cstdint>

#include "base/plane.h"

namespace nimbrel::stereo {

// Up to which borders of the map valid values are carried. Where a person's pose is known, only to
// the border through which the body leaves the picture.
enum class OrientationClass : int32_t {
  kShortReach = 0,  // Like any value not listed: 15 pixels at every border, and gaps of up to 30.
  kAllBorders = 1,
  kNoBorder = 2,
  kBodyBelow = 3,
  kBodyAbove = 4,
  kBodyLeft = 5,
  kBodyRight = 6,
};

inline constexpr uint8_t kUnfilled = 255;

// Gives each pixel whose mask is not `validValue` the disparity of the nearest valid pixel of its
// column or row, or else of a filled one of its row. `distance` tells how far that is, up to 254,
// and is kUnfilled where there was none.
void Disparity_FillHoles(View8 disparity, ConstView8 mask, View8 distance, uint8_t validValue,
                         OrientationClass orientation);

}  // namespace nimbrel::stereo

// The share of each byte value in a plane, and the threshold that splits it best.
#pragma once

#include <array>

#include "base/plane.h"

namespace nimbrel::stereo {

// All zeros for an empty plane.
std::array<double, 256> Histogram_Normalized256(ConstView8 plane);

struct OtsuThreshold {
  int threshold = 0;  // Values up to it form the lower class; 0 when no split separates two.
  int meanLow = 0;    // Of each class, truncated.
  int meanHigh = 0;
};

// The threshold in 1..254 with the largest variance between the two classes.
OtsuThreshold Threshold_Otsu(ConstView8 plane);

}  // namespace nimbrel::stereo

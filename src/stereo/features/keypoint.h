// Distinctive points of a picture, and pairs of them.
#pragma once

#include <array>
#include <cstdint>

namespace nimbrel::stereo {

// Four sums of Haar wavelets for each of 3 x 3 regions around a point.
using SurfDescriptor = std::array<int32_t, 36>;

struct SurfKeypoint {
  float x = 0;  // Pixels.
  float y = 0;
  float scale = 0;         // The descriptor's sample spacing in pixels.
  bool traceSign = false;  // Set for a dark blob on a bright ground.
  int32_t response = 0;    // The Hessian determinant, saturated.
  SurfDescriptor descriptor{};
};

// One scene point in the main picture (1) and in the auxiliary one (2), in pixels.
struct FeatureMatch {
  float x1, y1;
  float x2, y2;

  friend bool operator==(const FeatureMatch&, const FeatureMatch&) = default;
};

}  // namespace nimbrel::stereo

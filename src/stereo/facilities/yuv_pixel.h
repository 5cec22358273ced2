// One full-range YUV pixel as B, G, R, for the facilities that convert as they resample.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/plane.h"

namespace nimbrel::stereo {

// In 14-bit fixed point, rounded to the nearest and saturated. All three are bytes.
inline Triple8 YuvToBgr(int y, int u, int v) {
  // Q14 weights of the colour differences.
  constexpr int kBFromU = 29049, kGFromU = 5636, kGFromV = 11698, kRFromV = 22987;
  const auto clamp = [](int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); };
  const int yq = y * 16384 + 8192;
  u -= 128, v -= 128;
  return {clamp((yq + kBFromU * u) >> 14), clamp((yq - kGFromU * u - kGFromV * v) >> 14),
          clamp((yq + kRFromV * v) >> 14)};
}

}  // namespace nimbrel::stereo

// What the two warps through a homography share.
#pragma once

#include <cmath>

#include "geometry/mat3.h"

namespace nimbrel::stereo {

// The homogeneous source position of a destination pixel, carried along its row by addition.
struct RowWalk {
  RowWalk(const geometry::Mat3f& h, float column, float row)
      : x(h[0] * column + h[1] * row + h[2]),
        y(h[3] * column + h[4] * row + h[5]),
        depth(h[6] * column + h[7] * row + h[8]),
        stepX(h[0]),
        stepY(h[3]),
        stepDepth(h[6]) {}

  // Whether the depth changes so little along the row that one division serves all of it.
  bool affine() const { return std::abs(stepDepth) < 1e-7; }

  void Advance(float columns = 1) {
    x += columns * stepX;
    y += columns * stepY;
    depth += columns * stepDepth;
  }

  float x, y, depth;
  float stepX, stepY, stepDepth;
};

// Between two pixels of `upper` and the two of `lower` beneath them.
template <typename T>
float Bilinear(const T* upper, const T* lower, int left, int right, float fx, float fy) {
  const float top = upper[left] + fx * (upper[right] - upper[left]);
  const float bottom = lower[left] + fx * (lower[right] - lower[left]);
  return top + fy * (bottom - top);
}

}  // namespace nimbrel::stereo

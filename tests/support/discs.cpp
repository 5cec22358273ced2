/*
 * Computes reference disc masks and the largest radius for a blur value, using integer arithmetic
 * and OpenCV's circle outline.
 */
#include "support/discs.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace nimbrel::test {

cv::Mat1b DiscPixels(int radius) {
  const int r = radius;
  const int side = 2 * r + 1;
  cv::Mat1b drawn = cv::Mat1b::zeros(side, side);
  cv::circle(drawn, {r, r}, r, 255, cv::FILLED, cv::LINE_8);
  const int widening = r == 3 || r == 4 ? 1 : r == 5 || r == 6 ? 2 : 0;
  for (int d = 1; d <= widening; ++d) {
    for (const int i : {r - d, r + d}) {
      drawn(0, i) = drawn(2 * r, i) = drawn(i, 0) = drawn(i, 2 * r) = 255;
    }
  }

  cv::Mat1b disc = cv::Mat1b::zeros(side, side);
  int previousLeft = -1;
  int previousRight = -1;
  for (int y = 0; y < side; ++y) {
    int left = side;
    int right = -1;
    for (int x = 0; x < side; ++x) {
      if (drawn(y, x) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    // Below radius 4 an empty row gets through, but its span runs from `side` to -1 and fills
    // nothing.
    if (!(right > left || r < 4)) continue;
    if (r > 3 && y == r) {
      left = previousLeft;
      right = previousRight;
    }
    for (int x = left; x <= right; ++x) disc(y, x) = 255;
    previousLeft = left;
    previousRight = right;
  }
  return disc;
}

int LargestDiscRadius(int blurValue) {
  int diameter = 35 * blurValue / 50;
  // Worked values: blur 50 gives diameter 35 and radius 17; blur 20 gives 14, made 15, and radius
  // 7; blur 1 gives 0, raised to 3, and radius 1.
  if (diameter < 4) diameter = 3;
  if (diameter % 2 == 0) ++diameter;
  return diameter / 2;
}

}  // namespace nimbrel::test

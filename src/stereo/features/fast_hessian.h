// Finding blobs with a box-filter approximation of the Hessian.
#pragma once

#include <cstdint>
#include <vector>

#include "stereo/features/keypoint.h"
#include "stereo/imaging/integral_image.h"

namespace nimbrel::stereo {

struct HessianResponse {
  int64_t determinant;  // Not normalised by the filter's area.
  bool traceSign;       // Whether the trace is at least 0.
  // Whether it is above 0: the sign that the matcher's keypoints carry. Of a determinant above 0
  // the trace cannot be 0, so the two differ only on the weakest responses.
  bool tracePositive = false;
};

// With a filter of 3 * lobe pixels a side, lobe being odd. The filter must lie inside the picture
// and clear of its first row and column.
inline HessianResponse FastHessian_Response(IntegralView integral, int x, int y, int lobe) {
  constexpr int kMixedWeightQ12 = 3686;  // 0.9
  const auto box = [integral](int row, int col, int rows, int cols) -> int64_t {
    return BoxIntegral(integral, row, col, rows, cols);
  };
  const int length = 3 * lobe, border = length / 2, breadth = 2 * lobe - 1;
  const int64_t xx = box(y - lobe + 1, x - border, breadth, length) -
                     3 * box(y - lobe + 1, x - lobe / 2, breadth, lobe);
  const int64_t yy = box(y - border, x - lobe + 1, length, breadth) -
                     3 * box(y - lobe / 2, x - lobe + 1, lobe, breadth);
  const int64_t quadrants = box(y - lobe, x + 1, lobe, lobe) + box(y + 1, x - lobe, lobe, lobe) -
                            box(y - lobe, x - lobe, lobe, lobe) - box(y + 1, x + 1, lobe, lobe);
  const int64_t xy = quadrants * kMixedWeightQ12 >> 12;
  return {xx * yy - xy * xy, xx + yy >= 0, xx + yy > 0};
}

// The blobs of one size whose determinant exceeds `threshold`, without descriptors. They lie about
// 60 pixels or more from every edge, and each quarter of the rows keeps at most its 125 strongest.
// A picture below 126 x 144 has none.
std::vector<SurfKeypoint> FastHessian_DetectInBands(IntegralView integral, int threshold);

}  // namespace nimbrel::stereo

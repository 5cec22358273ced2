// Summed-area tables without a border: entry (x, y) is the sum over columns 0..x and rows 0..y.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace nimbrel::stereo {

using IntegralImage = Plane<uint32_t>;
using IntegralView = ConstView<uint32_t>;

// `integral` takes the picture's size. The sums wrap, which does no harm to a box's.
void IntegralImage_Build(ConstView8 picture, IntegralImage& integral);

// The sum over a box that lies inside the picture and touches neither its first row nor its first
// column.
inline uint32_t BoxIntegral(IntegralView integral, int row, int col, int rows, int cols) {
  assert(col >= 1 && col + cols <= integral.width);
  const uint32_t* const above = integral.rowData(row - 1) + (col - 1);
  const uint32_t* const last = integral.rowData(row - 1 + rows) + (col - 1);
  return last[cols] - above[cols] - last[0] + above[0];
}

}  // namespace nimbrel::stereo

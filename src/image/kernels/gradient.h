// Unscaled 3 x 3 Sobel derivatives, from -1020 to 1020. The plane is mirrored about its border
// pixels, so dx is 0 in the first and last column and dy in the first and last row.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// The derivatives at column x of the row `centre`, which lies between `above` and `below`. The
// column has a neighbour on either side.
inline int SobelDx(const uint8_t* above, const uint8_t* centre, const uint8_t* below, int x) {
  return (above[x + 1] - above[x - 1]) + 2 * (centre[x + 1] - centre[x - 1]) +
         (below[x + 1] - below[x - 1]);
}
inline int SobelDy(const uint8_t* above, const uint8_t* below, int x) {
  return (below[x - 1] - above[x - 1]) + 2 * (below[x] - above[x]) + (below[x + 1] - above[x + 1]);
}

// The destination has the size of `src`.
void Gradient_ComputeDx(ParallelEngine* pool, int bands, ConstView8 src, PlaneView<int16_t> dx);
void Gradient_ComputeDy(ParallelEngine* pool, int bands, ConstView8 src, PlaneView<int16_t> dy);

// Fills the destination with the derivatives of the source rows from `firstRow` on.
void Gradient_DxRows(ConstView8 src, int firstRow, PlaneView<int16_t> dx);
void Gradient_DyRows(ConstView8 src, int firstRow, PlaneView<int16_t> dy);

}  // namespace nimbrel::image

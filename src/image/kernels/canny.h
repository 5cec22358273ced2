// Canny's edge detector.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// An edge starts where the Sobel magnitude exceeds `high` and goes on while it exceeds `low`.
struct CannySettings {
  double low = 0;
  double high = 0;
  bool l2 = false;  // The Euclidean magnitude in place of |dx| + |dy|.
};

// 255 on thin edges and 0 elsewhere, into another plane of the same size. With a pool there are up
// to four bands, and no edge is followed from one into the next; without a pool there is one.
void Canny_Detect(ParallelEngine* pool, int bands, ConstView8 src, View8 dst,
                  const CannySettings& settings);

}  // namespace nimbrel::image

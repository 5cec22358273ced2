// Filters that make the block matcher compare structure instead of brightness. Both limit their
// response to -cap..cap and add `cap`.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// The horizontal Sobel response. It is neutral in the first and last column and, when the height
// is odd, in the last row.
void PrefilterXSobel(ParallelEngine* pool, ConstView8 src, View8 dst, int cap);

// A pixel and its four neighbours against the mean of the odd `window` around it.
void PrefilterNorm(ConstView8 src, View8 dst, int window, int cap);

}  // namespace nimbrel::disparity

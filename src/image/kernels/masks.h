// Masks of 255 where a condition holds and 0 elsewhere. The other planes are at least as large as
// the first, and the destination may be one of the sources.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// plane != 0, in place.
void Mask_NonZero(ParallelEngine* pool, int bands, View8 plane);

// src < threshold.
void Mask_BelowThreshold(ParallelEngine* pool, int bands, ConstView8 src, View8 dst, int threshold);

// src > threshold.
void Mask_AboveThreshold(ParallelEngine* pool, int bands, ConstView8 src, View8 dst, int threshold);

// |a - b| > threshold.
void Mask_AbsDiffThreshold(ParallelEngine* pool, int bands, ConstView8 a, ConstView8 b, View8 dst,
                           int threshold);

}  // namespace nimbrel::image

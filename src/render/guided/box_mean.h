// Box means as floats, at a cost per pixel that does not depend on the radius.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::render {

// Fixed, because the rounding of float sums depends on where the bands start.
inline constexpr int kGuidedBands = 8;

// The mean of the (2 * radius + 1)^2 window, with the edge pixels repeated, into another plane of
// the same size. Sums of integers are exact.
void GuidedFilter_BoxMeanU8(ParallelEngine* pool, ConstView8 src, PlaneView<float> dst, int radius);
void GuidedFilter_BoxMeanU16(ParallelEngine* pool, ConstView<uint16_t> src, PlaneView<float> dst,
                             int radius);
void GuidedFilter_BoxMeanF32(ParallelEngine* pool, ConstView<float> src, PlaneView<float> dst,
                             int radius);

}  // namespace nimbrel::render

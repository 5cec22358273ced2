// Halving and quartering a plane by averaging blocks. The source is at least two or four times as
// large as the destination; what lies beyond that is ignored. In one band they work in place.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// The mean of each 2 x 2 block, halves rounded up.
void DownScale2x_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);
void DownScale2x_Plane16(ParallelEngine* pool, int bands, ConstView<int16_t> src,
                         PlaneView<int16_t> dst);
void DownScale2x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst);

// The mean of each 4 x 4 block, halves rounded to even.
void DownScale4x_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// The mean of the central 2 x 2 pairs of each 4 x 4 block, halves rounded up.
void DownScale4x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst);

}  // namespace nimbrel::image

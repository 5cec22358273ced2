// Small separable low-pass filters. Source and destination are different planes of one size.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// Taps 1 2 1; border pixels repeat.
void Smooth3x3_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// Taps 1 4 6 4 1; border pixels repeat.
void Smooth5x5_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// Taps 8 28 56 72 56 28 8. Border rows repeat; a tap beyond a row's end reads the centre pixel.
void Smooth7Tap_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

}  // namespace nimbrel::image

/*
 * Binds each smoothing function to its taps and treats the plane as a single channel.
 */
#include "image/kernels/smooth.h"

#include "image/kernels/separable.h"

namespace nimbrel::image {

void Smooth3x3_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  SmoothSeparable<kBinomial3>(pool, bands, src, dst);
}

void Smooth5x5_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  SmoothSeparable<kBinomial5>(pool, bands, src, dst);
}

// These taps add up to 256, the most that 16-bit column sums can hold: 255 * 256 = 65280.
void Smooth7Tap_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  SmoothSeparable<kGaussian7>(pool, bands, src, dst);
}

}  // namespace nimbrel::image

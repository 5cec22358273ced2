// A separable filter with two phases of two taps, for textures. Both kernels write only the given
// destination rows, so bands may call them side by side.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// The sharpening phase alone, between two planes of one size. The neighbour beyond an edge is the
// sample on the opposite edge, as for a texture that tiles. Nothing is allocated.
void PhaseFilter_Plane8(ConstView8 src, View8 dst, Rows rows);

// Doubles a plane whose even and odd columns are two channels, as a V,U plane's are, each on its
// own: even output columns and rows take the sharpening phase, odd ones the interpolating phase.
// A channel's columns wrap around, and the rows beyond the plane are of the value `fill`. `dst`
// is exactly twice as large as `src`, which is at least two columns wide.
void UpScale2xPhase_VU(ConstView8 src, View8 dst, uint8_t fill, Rows rows);

}  // namespace nimbrel::image

// A separable filter with two phases of two taps, for textures that tile: the neighbour beyond an
// edge is the sample on the opposite edge. Both kernels write only the given destination rows,
// so bands may call them side by side. Nothing is allocated.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// Doubles the plane: even columns and rows take the sharpening phase, odd ones the interpolating
// phase. `dst` is exactly twice as large as `src`.
void UpScale2xPhase_Plane8(ConstView8 src, View8 dst, Rows rows);

// The sharpening phase alone, between two planes of one size.
void PhaseFilter_Plane8(ConstView8 src, View8 dst, Rows rows);

}  // namespace nimbrel::image

// The largest (dilation) or smallest (erosion) value of a window, clipped to the plane. Source and
// destination are different planes of one size.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

void Morph_Dilate3x3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);
void Morph_Erode3x3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

void Max7x7_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);
void Min7x7_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// Over a disc of 57 pixels that is 9 across.
void Kernel_Dilate3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);
void Kernel_Erode3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

void Dilate3x3_I32(ParallelEngine* pool, int bands, ConstView<int32_t> src, PlaneView<int32_t> dst);

}  // namespace nimbrel::image

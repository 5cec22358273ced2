// Sums and means over square windows. Source and destination are different planes of one size.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// The mean of the (2 radius + 1)^2 window, at the same cost for every radius; border pixels repeat.
// It multiplies by a Q22 reciprocal, so above radius 3 it may fall short of the rounded mean.
void BoxMean_Filter(ParallelEngine* pool, ConstView8 src, View8 dst, int radius);

// The products of the derivatives at one pixel: xx, xy, yy. Their sums wrap.
using Tensor = std::array<int32_t, 3>;

// The sums of 3 x 3 windows, mirrored about the border pixels.
void Tensor_BoxSum(ParallelEngine* pool, int bands, ConstView<Tensor> src, PlaneView<Tensor> dst);

// The sums of (2 radius + 1)^2 windows; border pixels repeat.
void Tensor_BoxSumRadius(ParallelEngine* pool, int bands, ConstView<Tensor> src,
                         PlaneView<Tensor> dst, int radius);

}  // namespace nimbrel::image

// Doubling a plane by linear interpolation, with the edge samples repeated. Each side of the
// destination is twice the source's, or one more: that last column or row repeats its neighbour.
// Nothing is allocated.
#pragma once

#include <span>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// Pixel centres are aligned, so the weights are 3 : 1 in each direction.
void UpScale2x_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// Row y of that.
void UpScale2x_Plane8Row(ConstView8 src, int y, std::span<uint8_t> out);

// Even columns and rows lie on a source pair, odd ones halfway to the next.
void UpScale2x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst);

// One row of that, halfway between two source rows, which may be the same one.
void UpScale2x_VURow(std::span<const Pair8> upper, std::span<const Pair8> lower,
                     std::span<Pair8> out);

// The same for a plane of one channel, such as one of a planar picture's chroma planes.
void UpScale2x_Channel(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

}  // namespace nimbrel::image

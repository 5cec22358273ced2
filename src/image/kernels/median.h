// Median filters. Source and destination are different planes of one size.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "base/status.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// The median of the size x size window; border pixels repeat. kInvalidArgument, with `dst` left
// alone, for an even size and for a window that reaches further than the plane is wide or high.
Status Median_Filter(ParallelEngine* pool, int bands, ConstView8 src, View8 dst, int size);

// The median of the (2 radius + 1)^2 window where `mask` is not 0 and the window lies inside the
// plane. Other pixels of `dst` are left alone.
void Median_Masked(ParallelEngine* pool, int bands, ConstView8 src, ConstView8 mask, View8 dst,
                   int radius);

// Pulls `dst` towards that median by weight(x / 2, y / 2) / 255, in pairs of pixels whose windows
// both lie inside the plane. A weight map under half the size repeats its last row and column.
// Without a pool every weight other than 0 gives the median itself.
void Median_WeightedBlend(ParallelEngine* pool, int bands, ConstView8 src, ConstView8 weight,
                          View8 dst, int radius);

// Median_Filter of size 3.
void Median3x3_Filter(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// The 3 x 3 medians of columns 1 to width - 2 of one row; the two ends of `out` are left alone.
void Median3x3_InnerRow(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                        uint8_t* out, int width);

// The median of a pixel and its four neighbours, mirrored about the border pixels.
void Median_Cross5(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// The median of a pixel, the one to its right and the one below (above, in the last row). The last
// column is copied.
void Median_Corner3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

}  // namespace nimbrel::image

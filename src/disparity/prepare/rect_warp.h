// Sampling a camera picture through a rectification table.
//
// A pixel is the mean of the 2 x 2 block at its truncated position. Beyond its edges the source is
// mirrored about the border pixels. The table has the destination's size and a margin that is not
// kUnboundedMargin.
#pragma once

#include <limits>

#include "base/plane.h"
#include "geometry/rectify_maps.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

inline constexpr int kUnboundedMargin = std::numeric_limits<int>::max();

// By how many pixels the blocks of a table reach beyond a source of the given size;
// kUnboundedMargin for positions that are not finite or no picture could have.
int RectMap_Margin(const geometry::RemapTable& table, Size source);

void RectWarp_Plane(ParallelEngine* pool, ConstView8 src, View8 dst,
                    const geometry::RemapTable& table);

}  // namespace nimbrel::disparity

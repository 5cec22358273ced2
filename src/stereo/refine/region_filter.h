#pragma once

#include "base/plane.h"

namespace nimbrel::stereo {

// Gives implausible regions of equal disparity (specks, small islands, small flat patches, values
// near either end of the `levels` searched) a mean of their confident neighbours. All planes have
// one size. The map stays as it is when it has 20000 regions or more, or when `context` has no room
// for a table of all pairs of them.
void Disparity_RegionFilter(ConstView8 image, View8 disparity, ConstView8 confidence, int levels,
                            MemoryContext context = kDefaultHeap);

}  // namespace nimbrel::stereo

#pragma once

#include "base/plane.h"

namespace nimbrel::stereo {

// The fast bilateral solver (Barron and Poole, 2016): makes the map smooth wherever the guide keeps
// its colour, and holds it near its values as far as their confidence (0 to 1) demands. All planes
// have one size. When the solve does not converge or lacks memory, the map stays as it is.
void BilateralGrid_Solve(ConstView<Triple8> guide, View8 disparity, ConstView<float> confidence,
                         MemoryContext context = kDefaultHeap);

}  // namespace nimbrel::stereo

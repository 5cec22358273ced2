// From the block matcher's sparse and noisy map to a dense one that follows the picture's edges.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "base/status.h"
#include "disparity/solver/bilateral_solver.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Solves, replaces small islands from neighbours of like colour, closes the gaps and smooths, all
// in place. A null solver skips the first step and an empty `guide` (BGR) the second. All planes
// have one size.
Status Disparity_Refine(ParallelEngine* pool, const BilateralSolver* solver,
                        ConstView<Triple8> guide, ConstView<int32_t> confidence, View8 disparity);

}  // namespace nimbrel::disparity

// The block matcher's search for the disparity with the smallest sum of absolute differences.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "disparity/matching/stereo_bm_params.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Searches two prefiltered pictures, which are mirrored at their edges so that every pixel has a
// whole window and all its candidates. Of equal sums the largest disparity wins; a pixel with too
// little texture or with a close rival gets the invalid value. The confidence is that of the
// left-right check, or 0 without it. The parameters have passed StereoBM's checks.
void findStereoCorrespondenceBM(ParallelEngine* pool, ConstView8 left, ConstView8 right,
                                PlaneView<int16_t> disparity, PlaneView<int32_t> confidence,
                                const StereoBMParams& params);

}  // namespace nimbrel::disparity

// Giving a disparity to the pixels that have none, which hold 0.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Fills each hole with the mean disparity around it, preferring neighbours whose colour in `guide`
// differs by less than `colourThreshold` in every channel. The neighbours are those in a disc as
// wide as `window`, cut to its height. A filled hole never feeds another; some may stay 0.
void Disparity_HoleFill(ParallelEngine* pool, ConstView<Triple8> guide, View8 disparity,
                        Size window, uint8_t colourThreshold);

// Fills each run of holes from its left, or from its right when it starts the row.
void Disparity_FillRowGaps(View8 disparity);

}  // namespace nimbrel::disparity

// Finds disparity bytes that only a few pixels carry, and takes them out of the map.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"

namespace nimbrel::disparity {

using ValueHistogram = std::array<uint32_t, 256>;
using ValueMask = std::array<bool, 256>;

// Weighs each run of occupied bins against `total` pixels. A run below 1 % (or 200 pixels) is
// marked in the result; below 0.2 % (or 4 pixels) it is also emptied. Runs are found going up
// from bin 1 to `lastUpwardStart`, and going down from bin 255 to bin 129.
ValueMask BlockMatch_MarkRareRuns(ValueHistogram& histogram, uint32_t total, int lastUpwardStart);

// Pixel by pixel, in place: a marked value whose bin is empty is erased with its confidence. Any
// other marked value gives way to a common one that dominates its surroundings within `map`, if
// there is one within 60 pixels.
void BlockMatch_ReplaceRareValues(View8 map, PlaneView<int32_t> confidence,
                                  const ValueHistogram& histogram, const ValueMask& rare);

}  // namespace nimbrel::disparity

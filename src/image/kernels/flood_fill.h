// Repainting the connected region of pixels that hold the value of a seed pixel.
#pragma once

#include <array>
#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"
#include "base/status.h"

namespace nimbrel::image {

enum class Connectivity { kFour, kEight };

// A painted run whose neighbouring rows are still to be searched. Both ends belong to a run.
struct FloodFillSegment {
  int y;
  int left;
  int right;
  int prevLeft;  // The run from which this one was found...
  int prevRight;
  int dir;  // ...lies in row y + dir.
};

// Scratch that grows as needed: start with an empty one and keep it from fill to fill.
using FloodFillRing = Buffer<FloodFillSegment>;

struct FloodFillRegion {
  // kInvalidArgument, with nothing painted, for a seed outside the plane or of the new value.
  Status status = Status::kOk;
  int area = 0;  // Pixels.
  Rect bounds;
  std::array<int, 2> counts{};  // Of the region's pixels that are not 0 in each auxiliary map.
};

FloodFillRegion FloodFill_Scanline(View8 plane, Point seed, uint8_t newValue,
                                   Connectivity connectivity, FloodFillRing& ring);

// The same, also counting in one or two maps of the plane's size.
FloodFillRegion FloodFill_CountOne(View8 plane, ConstView8 aux, Point seed, uint8_t newValue,
                                   Connectivity connectivity, FloodFillRing& ring);
FloodFillRegion FloodFill_CountTwo(View8 plane, ConstView8 aux1, ConstView8 aux2, Point seed,
                                   uint8_t newValue, Connectivity connectivity,
                                   FloodFillRing& ring);

}  // namespace nimbrel::image

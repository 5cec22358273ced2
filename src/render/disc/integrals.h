// Integral images of a weighted plane, for a strip of its rows.
//
// Only differences between entries are ever used, so a strip needs nothing from the rows above its
// margin. Every band therefore builds its own, and reads it while it is still in the cache.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::render {

// How many neighbouring pixels may be read at once, from any column that is a multiple of it.
inline constexpr int kDiscLanes = 8;

// An entry sums all that lies above and to the left of its pixel, modulo 2^32. Each row holds one
// segment for the weights and then one for each channel times the weights.
struct DiscIntegrals {
  Plane<uint32_t> entries;
  int segment = 0;  // Entries from one segment to the next.
  int margin = 0;   // Mirrored pixels on every side.
  int top = 0;      // The first row of the strip.

  int stride() const { return entries.width(); }

  // The weight entry of the first pixel of a row of the strip.
  const uint32_t* RowAt(int y) const { return &entries.at(margin, y - top + margin); }
};

// Integrates `rows` with a margin around them, reusing the memory of `integrals`. `weights` has the
// size of `plane` and no negative value. Pixel is uint8_t or Pair8.
template <typename Pixel>
void Bokeh_BuildIntegrals(ConstView<Pixel> plane, ConstView<int16_t> weights, Rows rows, int margin,
                          DiscIntegrals& integrals);

}  // namespace nimbrel::render

#pragma once

#include <algorithm>
#include <functional>

#include "base/plane.h"

namespace nimbrel::stereo {

// Gives each block of step x step pixels of `map` the converted value of its grid point. Pixels
// beyond the last whole block repeat the nearest one.
template <typename T, typename Convert = std::identity>
void ExpandGrid(ConstView8 grid, int step, PlaneView<T> map, Convert convert = {}) {
  assert(grid.size() == map.size() / step && !grid.empty());
  for (int y = 0; y < map.height; ++y) {
    T* out = map.rowData(y);
    if (y % step != 0) {
      std::ranges::copy(map.row(y - 1), out);
      continue;
    }
    for (uint8_t value : grid.nearestRow(y / step)) out = std::fill_n(out, step, convert(value));
    std::fill_n(out, map.width % step, out[-1]);
  }
}

}  // namespace nimbrel::stereo

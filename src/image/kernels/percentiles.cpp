/*
 * Counts the levels on a coarse grid of the plane, then moves both ends of the range inwards past
 * the outliers.
 */
#include "image/kernels/percentiles.h"

#include <algorithm>

namespace nimbrel::image {

Histogram Histogram_OfGrid(ConstView8 plane, int step, Size count) {
  // Neighbours are often equal, and counting into one bin again must wait for the last time.
  constexpr int kTables = 4;
  std::array<Histogram, kTables> tables{};
  for (int y = 0; y < count.height; ++y) {
    const uint8_t* const row = plane.rowData(y * step);
    for (int x = 0; x < count.width; ++x) ++tables[x % kTables][row[x * step]];
  }

  Histogram total{};
  for (const Histogram& table : tables) {
    for (int level = 0; level < 256; ++level) total[level] += table[level];
  }
  return total;
}

LevelRange Histogram_Trim(const Histogram& histogram, int outliers) {
  LevelRange range{0, 255};
  // An end moves on while the samples passed so far fit the allowance: counts of 3, 0, 5 with 3
  // outliers give a low of 2. Without samples the ends cross, to 255 and 0.
  for (int sum = histogram[0]; sum <= outliers && range.low < 255;) sum += histogram[++range.low];
  for (int sum = histogram[255]; sum <= outliers && range.high > 0;) sum += histogram[--range.high];
  return range;
}

LevelRange Histogram_Percentiles(ConstView8 plane, int perMille) {
  constexpr int kMaxPerMille = 100;
  const Size grid = plane.size() / 2;
  // Adding 500 rounds to the nearest count: 10 per mille of 150 samples is 2.
  const int64_t outliers = (grid.area() * std::min(perMille, kMaxPerMille) + 500) / 1000;
  return Histogram_Trim(Histogram_OfGrid(plane, 2, grid), static_cast<int>(outliers));
}

}  // namespace nimbrel::image

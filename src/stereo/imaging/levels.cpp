/*
 * Finds levels from cumulative histogram counts, and equalises pixels through a 256-entry table
 * built from the same kind of running sum.
 */
#include "stereo/imaging/levels.h"

#include <algorithm>
#include <array>

namespace nimbrel::stereo {

std::optional<int> LevelExceeding(const Histogram& histogram, int first, int last, int64_t count) {
  const int step = first <= last ? 1 : -1;
  int64_t sum = 0;
  // The end level is included, so the loop stops one step past it in either direction.
  for (int level = first; level != last + step; level += step) {
    sum += histogram[level];
    if (sum > count) return level;
  }
  return std::nullopt;
}

int Histogram_Spread15(const Histogram& histogram, int total, int divisor) {
  if (divisor == 0) return 1;
  const image::LevelRange range = image::Histogram_Trim(histogram, int64_t{total} * 15 / 100);
  return std::max(1, (range.high - range.low) / divisor);
}

void Histogram_StretchLimited(std::span<uint8_t> pixels, int low, int high) {
  constexpr int kLargestStep = 2;
  if (pixels.empty()) return;
  const int count = static_cast<int>(pixels.size());
  const Histogram histogram = HistogramOf(ConstView8::Packed(pixels.data(), {count, 1}));

  std::array<int64_t, 256> stretched;
  int64_t atOrBelow = 0;
  for (int level = 0; level < 256; ++level) {
    atOrBelow += histogram[level];
    stretched[level] = low + atOrBelow * (int64_t{high} - low) / count;
    // Two pixels of 10 and one of 200, stretched to 0..255, would map to 170 and 255. The limit
    // gives level 10 only 2, as level 9 has 0, and level 200 gets 172.
    if (level > 0)
      stretched[level] = std::min(stretched[level], stretched[level - 1] + kLargestStep);
  }
  for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(stretched[pixel]);
}

}  // namespace nimbrel::stereo

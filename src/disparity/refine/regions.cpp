/*
 * Erases regions of middling size from a disparity map with the help of label planes.
 * Disparity_Quantize turns the map into labels from 1 up, EraseIslands flood-fills each region to
 * measure it and sets islands to 0, and ClearWhereBothAreZero carries those zeros over to the map.
 * The cleanup must be given the number of levels that the labels really have, because higher
 * labels count as regions already visited.
 */
#include "disparity/refine/regions.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "image/kernels/map_pixels.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 8;
constexpr int kMaxLevels = 9;

bool HasLabelUpTo(std::span<const uint8_t> labels, uint8_t last) {
  uint8_t lowest = 255;
  for (uint8_t label : labels)
    lowest = std::min<uint8_t>(lowest, label - 1);  // 0 wraps to the top.
  // With a `last` of 4, labels 1 to 4 become 0 to 3 and pass, while 5 becomes 4 and 0 becomes 255.
  return lowest < last;
}

// Each region is painted in a colour of its own, so that an island can be painted again. When the
// colours run out, all regions so far are merged into levels + 1.
void EraseIslands(View8 labels, int levels, const IslandLimits& limits) {
  const uint8_t merged = levels + 1;
  const auto merge = [=](uint8_t label) { return label < merged ? label : merged; };
  image::FloodFillRing ring;
  uint8_t colour = merged + 1;
  for (int y = 0; y < labels.height; ++y) {
    const std::span<uint8_t> row = labels.row(y);
    if (!HasLabelUpTo(row, levels)) continue;
    for (int x = 0; x < labels.width; ++x) {
      if (row[x] == 0 || row[x] > levels) continue;
      const int area = FloodFill_Scanline(labels, {x, y}, colour, limits.connectivity, ring).area;
      if (area >= limits.minArea && area <= limits.maxArea) {
        // Starts from the same seed and spreads over `colour`, so a touching region of equal
        // colour would be erased too.
        FloodFill_Scanline(labels, {x, y}, 0, limits.connectivity, ring);
      }
      // With 4 levels, colours 6 to 255 serve 250 regions before a merge.
      if (colour++ == 255) {
        image::MapPixels(nullptr, 1, merge, labels, labels);
        colour = merged + 1;
      }
    }
  }
}

void ClearWhereBothAreZero(View8 labelsA, View8 labelsB, View8 disparity) {
  const auto keep = [](uint8_t value, uint8_t a, uint8_t b) -> uint8_t {
    return (a | b) != 0 ? value : 0;
  };
  image::MapPixels(nullptr, 1, keep, disparity, disparity, labelsA, labelsB);
}

}  // namespace

void Disparity_Quantize(ParallelEngine* pool, ConstView8 disparity, View8 labels, int min, int max,
                        int levels) {
  const uint8_t top = std::min(levels, kMaxLevels);
  std::array<uint8_t, kMaxLevels - 1> binEnds{};  // Nothing lies below the unused ones.
  for (int k = 0; k < top - 1; ++k) {
    // Equals min + (k + 1) * (max - min) / top. From 10 to 50 in 4 bins, the ends are 20, 30 and
    // 40; a value of 20 lies below two of them and gets label 4 - 2 = 2.
    binEnds[k] = Saturate<uint8_t>((max + (top - 1) * min + k * (max - min)) / top);
  }
  const auto labelOf = [=](uint8_t value) {
    uint8_t label = top;
    for (uint8_t end : binEnds) label -= value < end ? 1 : 0;
    return label;
  };
  image::MapPixels(pool, kBands, labelOf, labels, disparity);
}

void RegionCleanup_Single(View8 labels, int levels, View8 disparity, const IslandLimits& limits) {
  EraseIslands(labels, levels, limits);
  ClearWhereBothAreZero(labels, labels, disparity);
}

void RegionCleanup_Pair(View8 labelsA, int levelsA, View8 labelsB, int levelsB, View8 disparity,
                        const IslandLimits& limits) {
  EraseIslands(labelsA, levelsA, limits);
  EraseIslands(labelsB, levelsB, limits);
  ClearWhereBothAreZero(labelsA, labelsB, disparity);
}

}  // namespace nimbrel::disparity

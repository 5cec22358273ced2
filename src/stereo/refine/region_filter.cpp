/*
 * Replaces the disparity of whole connected regions that look like mismatches. The map is split
 * into labelled regions, one pass gathers their statistics into a table indexed by label, and a
 * matrix records which pairs touch. Judging and filling then change only that table, and the map
 * is rewritten from it as the last step. Running out of memory before that step therefore leaves
 * the map untouched.
 */
#include "stereo/refine/region_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "base/numeric.h"
#include "stereo/imaging/optional_step.h"
#include "stereo/imaging/regions.h"

namespace nimbrel::stereo {
namespace {

constexpr int kMaxLabels = 20000;
constexpr int kSmallRegionDivisor = 100;  // Of the map's area.
constexpr int kSpeckDivisor = 400;
constexpr int kFlatVariance = 2000;

struct Region {
  int value = 0;
  int area = 0;
  int64_t confidenceSum = 0;
  int64_t intensitySum = 0;
  int64_t intensitySquareSum = 0;
  Rect box;
  bool invalid = false;
};

// Indexed by label; there is no region 0.
Buffer<Region> DescribeRegions(ConstView<int32_t> labels, int labelCount, ConstView8 image,
                               ConstView8 disparity, ConstView8 confidence, MemoryContext context) {
  auto regions = Buffer<Region>::In(context);
  regions.Resize(labelCount);
  // The box starts inside out, left and top at the far ends and right and bottom at 0, so that the
  // first pixel sets all four sides.
  regions.Fill({.box = {labels.width, labels.height, 0, 0}});
  for (int y = 0; y < labels.height; ++y) {
    for (int x = 0; x < labels.width; ++x) {
      Region& region = regions[labels.at(x, y)];
      const int intensity = image.at(x, y);
      // Each pixel overwrites the value with the same number, because a region holds one
      // disparity.
      region.value = disparity.at(x, y);
      region.area += 1;
      region.confidenceSum += confidence.at(x, y);
      region.intensitySum += intensity;
      region.intensitySquareSum += Square(intensity);
      // Rows are visited from top to bottom, so the latest y + 1 is already the greatest and needs
      // no maximum.
      region.box = {std::min(region.box.left, x), std::min(region.box.top, y),
                    std::max(region.box.right, x + 1), y + 1};
    }
  }
  return regions;
}

// Element (a, b) is 1 where those two regions touch.
Plane<uint32_t> AdjacencyOf(ConstView<int32_t> labels, int labelCount, MemoryContext context) {
  Plane<uint32_t> touches({labelCount, labelCount}, context);
  touches.Fill(0);
  for (int y = 0; y < labels.height; ++y) {
    for (int x = 0; x < labels.width; ++x) {
      const int a = labels.at(x, y);
      // Looking right and down is enough: each pair of adjacent pixels is met once, and the mark
      // is written in both directions.
      for (const int b : {labels.nearest(x + 1, y), labels.nearest(x, y + 1)}) {
        if (a != b) touches.at(a, b) = touches.at(b, a) = 1;
      }
    }
  }
  return touches;
}

// The tests run from cheap to costly, and their order matters. With 64 levels the margin is 10, so
// values below 10 or above 54 fail whatever their area. In a map of 76800 pixels, regions under
// 192 pixels fail, those of 768 or more pass, and only sizes between reach the tests of neighbours
// and flatness.
bool IsImplausible(const Region& region, int neighbours, int64_t mapArea, int levels) {
  const int margin = levels / 10 + 4;
  if (region.value < margin || region.value > levels - margin) return true;
  if (region.area < mapArea / kSpeckDivisor) return true;
  if (region.area >= mapArea / kSmallRegionDivisor) return false;

  const int64_t mean = region.intensitySum / (region.area + 1);
  const int64_t variance = region.intensitySquareSum / (region.area + 1) - Square(mean);
  // True when the region covers more than four fifths of its box: in a box of 10 x 10, 81 pixels
  // pass and 80 do not.
  const bool fillsItsBox = 8 * region.box.size().area() < int64_t{10} * region.area;
  return neighbours <= 1 || (variance < kFlatVariance && fillsItsBox);
}

// A neighbour counts only if it outweighs all that were counted before it.
bool FillFromNeighbours(Region& region, std::span<const uint32_t> touches,
                        std::span<const Region> regions) {
  float totalWeight = 0;
  float weightedSum = 0;
  for (size_t label = 1; label < regions.size(); ++label) {
    if (touches[label] == 0 || regions[label].invalid) continue;
    const float weight = std::sqrt(static_cast<float>(regions[label].confidenceSum));
    // The outcome depends on label order. Confidence sums of 100, 400 and 625 weigh 10, 20 and 25:
    // the second exceeds 10 and counts, the third does not exceed 30 and is skipped. With values
    // 40 and 70 the result is 1800 / 30 = 60. A neighbour without confidence weighs 0 and is
    // skipped too.
    if (weight <= totalWeight) continue;
    totalWeight += weight;
    weightedSum += weight * static_cast<float>(regions[label].value);
  }
  if (totalWeight == 0) return false;
  region.value = static_cast<int>(weightedSum / totalWeight);
  region.invalid = false;
  return true;
}

void ReplaceImplausible(std::span<Region> regions, ConstView<uint32_t> touches, int64_t mapArea,
                        int levels) {
  // All regions are judged before any is filled, so that a filled value cannot change the verdict
  // on another region.
  for (int label = 1; label < touches.height; ++label) {
    const int neighbours = std::ranges::count(touches.row(label), 1u);
    regions[label].invalid = IsImplausible(regions[label], neighbours, mapArea, levels);
  }
  // A filled region serves as a source at once, even later in the same pass, so values spread
  // inwards through groups of invalid regions. The loop ends because a further pass needs at least
  // one region to have turned valid, and none turns back. Regions that no valid neighbour with
  // confidence reaches keep their old value.
  for (bool filledAny = true; filledAny;) {
    filledAny = false;
    for (int label = 1; label < touches.height; ++label) {
      Region& region = regions[label];
      if (region.invalid) filledAny |= FillFromNeighbours(region, touches.row(label), regions);
    }
  }
}

}  // namespace

void Disparity_RegionFilter(ConstView8 image, View8 disparity, ConstView8 confidence, int levels,
                            MemoryContext context) {
  IfMemoryAllows([&] {
    Plane<int32_t> labels(disparity.size(), context);
    const int labelCount = LabelRegions(disparity, labels, context);
    // The count includes the unused label 0. At the limit, the table of pairs takes 20000 x 20000
    // x 4 bytes, or 1.6 GB.
    if (labelCount < 1 || labelCount > kMaxLabels) return;

    Buffer<Region> regions =
        DescribeRegions(labels, labelCount, image, disparity, confidence, context);
    ReplaceImplausible(regions, AdjacencyOf(labels, labelCount, context), labels.size().area(),
                       levels);
    for (int y = 0; y < labels.height(); ++y) {
      std::ranges::transform(labels.row(y), disparity.rowData(y),
                             [&](int label) { return regions[label].value; });
    }
  });
}

}  // namespace nimbrel::stereo

/*
 * Turns luma into a brightness for highlights through a curve that depends on the picture's mean
 * luma. On request it then clears the brightness of whatever is not a small, compact light. That
 * step compares two masks, one of the pixels the curve has lifted above 0 and one of the bright
 * areas in the luma itself, so the brightness has to be filled in first.
 */
#include "render/highlights.h"

#include <algorithm>
#include <cstdint>

#include "image/kernels/masks.h"
#include "image/kernels/morphology.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

constexpr double kLargestLightShare = 0.00018;  // Of the picture's area.
constexpr int kBrightLuma = 200;

// From every second pixel of every second row.
int MeanLuma(ConstView8 luma) {
  int64_t sum = 0;
  for (int y = 0; y < luma.height; y += 2) {
    const uint8_t* const row = luma.rowData(y);
    uint32_t rowSum = 0;
    for (int x = 0; x < luma.width; x += 2) rowSum += row[x];
    sum += rowSum;
  }
  // With even sides this is the number of pixels read.
  const int64_t count = luma.size().area() / 4;
  return count == 0 ? 0 : static_cast<int>(sum / count);
}

// A blob of 12 pixels in a 5 by 4 box just passes with a fill of 0.6, while a 10 by 2 bar fails
// with an aspect of 5.
bool IsCompact(const image::FloodFillRegion& blob) {
  constexpr int kLeastArea = 10;
  constexpr float kLargestAspect = 3.0f;
  constexpr double kLeastFill = 0.6;
  const Size box = blob.bounds.size();
  const float aspect =
      static_cast<float>(std::max(box.width, box.height)) / std::min(box.width, box.height);
  const float fill = static_cast<float>(blob.area) / static_cast<float>(box.area());
  return blob.area >= kLeastArea && aspect <= kLargestAspect && fill >= kLeastFill;
}

// A light stays if it is small and compact itself, and is no part of a large bright area.
void KeepSmallLights(ParallelEngine* pool, ConstView8 luma, View8 brightness) {
  // 373 pixels at 1920 by 1080. Below about 61000 pixels in all, the limit is 10 or less and no
  // light can pass, as IsCompact asks for at least 10.
  const int areaLimit = static_cast<int>(luma.size().area() * kLargestLightShare);

  Plane8 lights(luma.size());
  image::Mask_AboveThreshold(pool, kBands, brightness, lights, 0);
  SiftBlobs(lights, image::Connectivity::kFour, [&](const image::FloodFillRegion& blob) {
    return blob.area < areaLimit && IsCompact(blob);
  });

  Plane8 bright(luma.size());
  Plane8 grown(luma.size());
  image::Mask_AboveThreshold(pool, kBands, luma, bright, kBrightLuma);
  // Growing first joins bright spots that nearly touch, so that a cluster is measured as one area.
  image::Morph_Dilate3x3(pool, kBands, bright, grown);
  SiftBlobs(grown, image::Connectivity::kFour,
            [&](const image::FloodFillRegion& blob) { return blob.area < areaLimit; });
  image::Morph_Dilate3x3(pool, kBands, grown, bright);

  ForBands(pool, kBands, luma.height, [&](Rows rows) {
    for (int y : rows) {
      for (int x = 0; x < luma.width; ++x) {
        // Both masks must agree, so a compact light inside a large bright area goes dark.
        if (lights.at(x, y) != kKeptBlob || bright.at(x, y) != kKeptBlob) brightness.at(x, y) = 0;
      }
    }
  });
}

}  // namespace

image::ToneCurve HighlightCurve(int meanLuma, HighlightSettings settings) {
  constexpr int kAverageLuma = 100;
  const float excess = static_cast<float>(std::max(meanLuma, kAverageLuma)) / kAverageLuma - 1;
  // With a gain of 10 the width is 25 up to a mean of 100, and 51 at a mean of 150. At width 0 the
  // loop below does not run, so nothing is divided by 0.
  const int width = static_cast<int>(settings.highlightGain * 255 / (100 / (2 * excess + 1)));

  image::ToneCurve curve{};
  for (int luma = std::max(256 - width, 0); luma < 256; ++luma) {
    // Reaches 128 at luma 255, where the square shifted by 14 is 1 and the curve equals the
    // weight. With width 51 and weight 200, luma 230 has a rise of 65 and gives 51.
    const int rise = (luma + width - 255) * 128 / width;  // Q7.
    curve[luma] = (rise * rise * settings.highlightWeight) >> 14;
  }
  return curve;
}

void Bokeh_BuildRegionMasks(ParallelEngine* pool, ConstView8 luma, View8 brightness,
                            HighlightSettings settings, bool refine) {
  LookUp(pool, luma, HighlightCurve(MeanLuma(luma), settings), brightness);
  if (refine) KeepSmallLights(pool, luma, brightness);
}

}  // namespace nimbrel::render

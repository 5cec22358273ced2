/*
 * Two alternative filters that replace brightness with a local difference, stored as bytes around
 * `cap`. One takes slopes from three rows at a time and spreads the rows over bands; the other
 * weighs a small cross against rolling window sums, so that a larger window adds little work per
 * pixel. Both read source rows next to ones already written, so `src` and `dst` must not overlap.
 */
#include "disparity/matching/prefilter.h"

#include <algorithm>

#include "base/numeric.h"

namespace nimbrel::disparity {
namespace {

constexpr int kSobelBands = 4;
constexpr int kNormBits = 10;

void SobelRow(const uint8_t* above, const uint8_t* row, const uint8_t* below,
              uint8_t* __restrict out, int width, int16_t cap) {
  out[0] = out[width - 1] = cap;
  for (int x = 1; x < width - 1; ++x) {
    const int16_t slope =
        above[x + 1] - above[x - 1] + 2 * (row[x + 1] - row[x - 1]) + below[x + 1] - below[x - 1];
    // The result spans 0 to 2 * cap. The vector distances of the matcher need it below 128, so cap
    // may be at most 63.
    out[x] = std::min(std::max<int16_t>(slope, -cap), cap) + cap;
  }
}

}  // namespace

void PrefilterXSobel(ParallelEngine* pool, ConstView8 src, View8 dst, int cap) {
  const int filteredRows = src.height & ~1;
  const auto mirroredRow = [&](int y) { return src.rowData(MirrorIndex(y, src.height)); };
  ForBands(pool, kSobelBands, filteredRows, [&](Rows rows) {
    for (int y : rows) {
      SobelRow(mirroredRow(y - 1), src.rowData(y), mirroredRow(y + 1), dst.rowData(y), src.width,
               cap);
    }
  });
  Fill(dst.CropRows(filteredRows, dst.height), cap);
}

void PrefilterNorm(ConstView8 src, View8 dst, int window, int cap) {
  const int half = window / 2;
  // A window of 9 gives 81 / 8 = 10, then 1034 / 20 = 51 and 510, so the response is about four
  // times the difference of the means. A window under 3 would divide by zero.
  const int areaPerCrossWeight = window * window / 8;  // The cross below weighs 8.
  const int windowScale = ((1 << kNormBits) + areaPerCrossWeight) / (2 * areaPerCrossWeight);
  const int crossScale = areaPerCrossWeight * windowScale;

  Buffer<int> columnSums(src.width, 0);
  const auto addRow = [&](int y, int sign) {
    const auto row = src.nearestRow(y);
    for (int x = 0; x < src.width; ++x) columnSums[x] += sign * row[x];
  };
  const auto columnSum = [&](int x) { return columnSums[std::clamp(x, 0, src.width - 1)]; };

  // Starts one row short, because each pass below adds its bottom row first and drops its top row
  // last.
  for (int y = -half; y < half; ++y) addRow(y, 1);
  for (int y = 0; y < src.height; ++y) {
    addRow(y + half, 1);
    int sum = 0;
    for (int x = -half; x < half; ++x) sum += columnSum(x);
    for (int x = 0; x < src.width; ++x) {
      sum += columnSum(x + half);
      const int cross = 4 * src.at(x, y) + src.nearest(x - 1, y) + src.nearest(x + 1, y) +
                        src.nearest(x, y - 1) + src.nearest(x, y + 1);
      const int response = (cross * crossScale - sum * windowScale) >> kNormBits;
      dst.at(x, y) = std::clamp(response, -cap, cap) + cap;
      sum -= columnSum(x - half);
    }
    addRow(y - half, -1);
  }
}

}  // namespace nimbrel::disparity

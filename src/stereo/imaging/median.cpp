/*
 * Replaces each inner pixel by the median of its window, with a dedicated kernel for windows of 3
 * and a partial sort for other sizes.
 */
#include "stereo/imaging/median.h"

#include <algorithm>

#include "base/numeric.h"
#include "image/kernels/median.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

void FilterRowsBySelection(ConstView8 src, View8 dst, int window, int firstRow, int endRow) {
  const int reach = window / 2;
  // Allocated before the first write, as IfMemoryAllows requires. Selection reorders this copy,
  // not the source.
  Plane8 values({window, window});
  for (int y = firstRow; y < endRow; ++y) {
    for (int x = reach; x < src.width - reach; ++x) {
      Copy(src.Crop(Rect::At({x - reach, y - reach}, values.size())), values.view());
      Median_SelectBytes(values.pixels());
      // For a window of 5 the median has rank 12 of 25, which is position (2, 2).
      dst.at(x, y) = values.at(reach, reach);
    }
  }
}

}  // namespace

void Median_SelectBytes(std::span<uint8_t> values) {
  std::ranges::nth_element(values, values.begin() + values.size() / 2);
}

void Median_FilterRows(ConstView8 src, View8 dst, int window, int firstRow, int endRow) {
  assert(window > 0 && window % 2 == 1);
  if (src.width < window) return;
  firstRow = std::max(firstRow, window / 2);
  // A plane lower than the window leaves an empty range of rows here.
  endRow = std::min(endRow, src.height - window / 2);
  if (window != 3) {
    return IfMemoryAllows([&] { FilterRowsBySelection(src, dst, window, firstRow, endRow); });
  }
  for (int y = firstRow; y < endRow; ++y) {
    image::Median3x3_InnerRow(src.rowData(y - 1), src.rowData(y), src.rowData(y + 1),
                              dst.rowData(y), src.width);
  }
}

void Median_FilterInPlace(View8 map, int window, MemoryContext context) {
  IfMemoryAllows([&] {
    // Without the copy, windows would take in pixels that are already filtered.
    Plane8 copy(map.size(), context);
    Copy(map, copy.view());
    Median_FilterRows(copy, map, window, 0, map.height);
  });
}

}  // namespace nimbrel::stereo

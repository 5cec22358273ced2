/*
 * Shrinks 8-bit planes to a coarse grid with the image library's resampler, and enlarges float
 * planes again by bilinear interpolation. Each direction needs its own part of the table built
 * first. Enlarging stretches source rows to the target width and then blends two of them for a
 * target row.
 */
#include "render/guided/grid_scaler.h"

#include <utility>

#include "image/kernels/map_pixels.h"
#include "render/guided/box_mean.h"

namespace nimbrel::render {
namespace {

using Tap = GuidedFilterScaleTable::Tap;

void BuildTaps(int srcCount, int dstCount, Buffer<Tap>& taps) {
  taps.Resize(dstCount);
  image::Resize_ForEachPosition(srcCount, dstCount, [&](int i, int before, float fraction) {
    // At fraction 0 the second sample has no weight, and naming the first one twice keeps the
    // index inside the plane at its last sample.
    taps[i] = {before, fraction > 0 ? before + 1 : before, fraction};
  });
}

float Between(float a, float b, float fraction) { return a + fraction * (b - a); }

}  // namespace

Status GuidedFilter_BuildDownTable(Size full, Size coarse, GuidedFilterScaleTable& table) {
  return image::Resize_BuildTable(full, 1, coarse, table.down);
}

void GuidedFilter_BuildUpTable(Size coarse, Size full, GuidedFilterScaleTable& table) {
  BuildTaps(coarse.width, full.width, table.upColumns);
  BuildTaps(coarse.height, full.height, table.upRows);
}

void GuidedFilter_Downsample(ParallelEngine* pool, ConstView8 src, View8 dst,
                             GuidedFilterScaleTable& table) {
  image::Resize_Apply(pool, kGuidedBands, src, dst, table.down);
}

void GuidedFilter_Upsample(ParallelEngine* pool, ConstView<float> src, PlaneView<float> dst,
                           const GuidedFilterScaleTable& table) {
  ForBands(pool, kGuidedBands, dst.height, [&](Rows rows) {
    // Neighbouring source rows take turns in two slots, so each is widened once.
    Plane<float> slots({dst.width, 2});
    int held[2] = {-1, -1};
    const auto widened = [&](int y) {
      // The two rows of a tap are the same or adjacent, so parity keeps them in different slots.
      // When rows 3 and 4 give way to 4 and 5, row 5 replaces row 3 in slot 1 and row 4 stays in
      // slot 0.
      float* const slot = slots.row(y % 2).data();
      if (std::exchange(held[y % 2], y) != y) {
        const float* const row = src.rowData(y);
        const auto sample = [=](Tap x) { return Between(row[x.before], row[x.after], x.fraction); };
        image::MapRow(sample, dst.width, slot, table.upColumns.data());
      }
      return slot;
    };
    for (int y : rows) {
      const Tap tap = table.upRows[y];
      image::MapRow([=](float a, float b) { return Between(a, b, tap.fraction); }, dst.width,
                    dst.rowData(y), widened(tap.before), widened(tap.after));
    }
  });
}

}  // namespace nimbrel::render

/*
 * Wraps the image kernels in whole-plane helpers with fixed band counts, which the rendering
 * stages share. Apart from the walk over blobs, which runs in the calling thread, they take a pool
 * to spread their work.
 */
#include "render/planes.h"

#include <cassert>

#include "image/kernels/blend.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/resize.h"
#include "image/kernels/up_scale.h"

namespace nimbrel::render {
namespace {

template <typename Pixel>
void ResampleChecked(ParallelEngine* pool, ConstView<Pixel> src, PlaneView<Pixel> dst) {
  // An empty target returns before the resize, whose failure would trip the assertion. In builds
  // without assertions the status goes unread.
  if (dst.empty()) return;
  [[maybe_unused]] const Status status = image::Resize_Bilinear(pool, kBands, src, dst);
  assert(status == Status::kOk);
}

}  // namespace

void LookUp(ParallelEngine* pool, ConstView8 src, const image::ToneCurve& table, View8 dst) {
  ForBands(pool, kBands, src.height, [&](Rows rows) {
    image::ToneCurve_Apply(src.CropRows(rows.top, rows.bottom), dst.CropRows(rows.top, rows.bottom),
                           table);
  });
}

void Resample(ParallelEngine* pool, ConstView8 src, View8 dst) { ResampleChecked(pool, src, dst); }

void Resample(ParallelEngine* pool, ConstView<Pair8> src, PlaneView<Pair8> dst) {
  ResampleChecked(pool, src, dst);
}

void Rescale(ParallelEngine* pool, ConstView8 src, View8 dst) {
  // 320 x 240 to 640 x 480 takes the doubling; a target of 641 x 480 is resampled.
  if (dst.size() == src.size() * 2) {
    image::UpScale2x_Plane8(pool, kBands, src, dst);
  } else {
    Resample(pool, src, dst);
  }
}

void SoftenWhere(ParallelEngine* pool, ConstView8 weight, View8 plane) {
  // The mean needs a plane of its own because the blend reads both it and `plane` while writing
  // `plane`.
  Plane8 mean(plane.size());
  image::BoxMean_Filter(pool, plane, mean, 3);
  image::Blend_WeightMap(pool, kBands, plane, mean, weight, plane);
}

void SiftBlobs(View8 mask, image::Connectivity connectivity,
               FunctionRef<bool(const image::FloodFillRegion&)> keep) {
  image::FloodFillRing ring;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.at(x, y) != 255) continue;
      // The first fill marks the blob as kKeptBlob, so the scan does not ask about it again. A
      // refused blob is filled once more from the same seed, now with 0.
      if (!keep(image::FloodFill_Scanline(mask, {x, y}, kKeptBlob, connectivity, ring))) {
        image::FloodFill_Scanline(mask, {x, y}, 0, connectivity, ring);
      }
    }
  }
}

}  // namespace nimbrel::render

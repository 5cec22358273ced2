/*
 * Reduces every mask to one test, whether a byte measured from the sources exceeds a limit. The
 * public functions differ in the measure and threshold they hand to MarkAbove, which deals with
 * thresholds outside the byte range. Each pixel is read before its own mask is written, which
 * allows working in place.
 */
#include "image/kernels/masks.h"

#include <algorithm>

#include "base/numeric.h"
#include "image/kernels/map_pixels.h"

namespace nimbrel::image {
namespace {

// Marks where measure(sources...) > threshold, comparing bytes so that 16 fit into a vector.
template <typename Measure, typename... Views>
void MarkAbove(ParallelEngine* pool, int bands, int threshold, Measure measure, View8 dst,
               ConstView8 first, Views... others) {
  // MapPixels covers the whole of its destination, which may be larger than the first source.
  dst = dst.Crop(Rect::Of(first.size()));
  // Every sample exceeds a negative threshold, but saturating it to 0 would leave out samples of
  // 0.
  if (threshold < 0) return Fill(dst, 255);
  const auto limit = Saturate<uint8_t>(threshold);
  const auto rule = [=](auto... samples) -> uint8_t {
    return measure(samples...) > limit ? 255 : 0;
  };
  MapPixels(pool, bands, rule, dst, first, others...);
}

}  // namespace

void Mask_NonZero(ParallelEngine* pool, int bands, View8 plane) {
  Mask_AboveThreshold(pool, bands, plane, plane, 0);
}

void Mask_BelowThreshold(ParallelEngine* pool, int bands, ConstView8 src, View8 dst,
                         int threshold) {
  const auto inverse = [](uint8_t v) -> uint8_t { return 255 - v; };
  // src < t means 255 - src > 255 - t: for t = 100 the limit is 155, so 99 gives 156 and is
  // marked, while 100 gives 155 and is not. The max keeps a very negative threshold from
  // overflowing the subtraction.
  MarkAbove(pool, bands, 255 - std::max(threshold, 0), inverse, dst, src);
}

void Mask_AboveThreshold(ParallelEngine* pool, int bands, ConstView8 src, View8 dst,
                         int threshold) {
  const auto value = [](uint8_t v) { return v; };
  MarkAbove(pool, bands, threshold, value, dst, src);
}

void Mask_AbsDiffThreshold(ParallelEngine* pool, int bands, ConstView8 a, ConstView8 b, View8 dst,
                           int threshold) {
  const auto difference = [](uint8_t u, uint8_t v) { return AbsDiff(u, v); };
  MarkAbove(pool, bands, threshold, difference, dst, a, b);
}

}  // namespace nimbrel::image

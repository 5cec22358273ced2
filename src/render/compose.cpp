/*
 * Fades the source to black according to the level map. The levels become visibilities at the
 * working size, are smoothed there and then enlarged, and the source is blended over a black
 * destination by that weight. The destination is cleared before the source is read, so the two
 * must not share memory.
 */
#include "render/compose.h"

#include <algorithm>

#include "base/numeric.h"
#include "image/kernels/blend.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/chroma_swap.h"
#include "render/layer_masks.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

// From level to how much of the picture shows: all of it up to levelStart, then less and less.
image::ToneCurve VisibilityCurve(BlurRange range) {
  // With a length of 60 and levelStart 20, the slope is 16384 / 60 = 273. Level 50 has depth 30,
  // which takes away 128 and leaves 127; from level 80 on nothing is left. A length of 0 gives
  // slope 0, so everything stays visible.
  const int length = static_cast<int>(range.Step(kComposeDiscs)) + range.levelStart;
  const int slope = length == 0 ? 0 : (256 << 6) / length;  // Q6.
  image::ToneCurve curve;
  for (int level = 0; level < 256; ++level) {
    const int depth = std::clamp(level - range.levelStart, 0, length);
    curve[level] = 255 - std::min(RoundShift(depth * slope, 6), 255);
  }
  return curve;
}

void BuildVisibility(BokehContext& ctx, View8 visibility) {
  const View8 first = ctx.scratch[0];
  const View8 second = ctx.scratch[1];
  LookUp(ctx.pool, ctx.levelMap, VisibilityCurve(ctx.range), first);
  image::BoxMean_Filter(ctx.pool, first, second, 2);
  image::BoxMean_Filter(ctx.pool, second, first, 1);
  image::BoxMean_Filter(ctx.pool, first, second, 2);
  Rescale(ctx.pool, second, visibility);
}

}  // namespace

Status Bokeh_Compose(BokehContext& ctx) {
  const ImageRecord& src = ctx.srcImage;
  const ImageRecord& dst = ctx.dstImage;
  const Size size = ctx.workingSize() * 2;
  if (image::SizeOf(src) != size || image::SizeOf(dst) != size) return Status::kUnsupported;

  ctx.fullSizeScratch.Resize(size);
  const View8 visibility = ctx.fullSizeScratch;
  BuildVisibility(ctx, visibility);

  const View8 luma = image::LumaOf(dst);
  const PlaneView<Pair8> chroma = image::ChromaPairsOf(dst);
  Fill(luma, 0);
  // Neutral chroma is the same in either order, so the swap below does not disturb the black.
  Fill(chroma, {128, 128});
  image::Blend_WeightMap(ctx.pool, kBands, luma, image::LumaOf(src), visibility, luma);
  image::Blend_WeightMapVU(ctx.pool, kBands, chroma, image::ChromaPairsOf(src), visibility, chroma);
  // The blend keeps the source's order of U and V, so differing formats need a swap at the end.
  if (src.format != dst.format) image::Chroma_SwapPairs(ctx.pool, kBands, chroma);
  return Status::kOk;
}

}  // namespace nimbrel::render

/*
 * Blurs the working planes with discs, mends them, enlarges them into the destination and, at
 * twofold size, brings the sharp source back where the levels are low. Bokeh_Render fixes the
 * order of the steps, because the shared scratch planes change their roles from one to the next.
 * lumaBlurred and chromaBlurred carry the picture until WriteDestination; from then on, only the
 * luma of the destination is still changed.
 */
#include "render/blur_rendering.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/numeric.h"
#include "base/simd.h"
#include "base/stages.h"
#include "image/kernels/blend.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/chroma_swap.h"
#include "image/kernels/median.h"
#include "image/kernels/morphology.h"
#include "image/kernels/smooth.h"
#include "image/kernels/up_scale.h"
#include "render/disc/disc_blur.h"
#include "render/finish.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

void BlurWorkingPlanes(BokehContext& ctx, const KernelBanks& banks) {
  // The mask comes first: this call resizes and fills flatMask, which both blurs then read through
  // `choice`.
  Bokeh_FlatMask(ctx.pool, ctx.levelMap, ctx.flatMask);
  const DiscChoice choice{ctx.range, ctx.levelMap, ctx.flatMask};
  Bokeh_DiscBlurLuma(ctx.pool, ctx.lumaPlane, ctx.lumaWeights, banks.lumaKernels, choice,
                     ctx.mixMask, ctx.lumaBlurred);
  Bokeh_DiscBlurChroma(ctx.pool, ctx.chromaPlane, ctx.chromaWeights, banks.chromaKernels, choice,
                       ctx.chromaBlurred);
}

// Selects bit by bit, without a branch, so `mask` must hold only 0 (keep `dst`) or 255 (take
// `src`). Other values would mix the bits of the two pixels.
void CopyWhere(const uint8_t* mask, const uint8_t* src, uint8_t* dst, int count) {
  for (int x = 0; x < count; ++x) dst[x] = (src[x] & mask[x]) | (dst[x] & ~mask[x]);
}

// Blends the unblurred working planes back in by faceLevelMap, enlarged to the working size. The
// enlargement precedes both blends, so when memory runs out neither luma nor chroma has been
// touched and the two still agree.
void RestoreFaces(BokehContext& ctx) {
  const View8 weight = ctx.scratch[0];
  try {
    Rescale(ctx.pool, ctx.faceLevelMap, weight);
  } catch (const std::bad_alloc&) {
    return;  // The picture is still good, with slightly softer outlines.
  }
  image::Blend_WeightMap(ctx.pool, kBands, ctx.lumaBlurred, ctx.lumaPlane, weight, ctx.lumaBlurred);
  image::Blend_WeightMapVU(ctx.pool, kBands, ctx.chromaBlurred, ctx.chromaPlane, weight,
                           ctx.chromaBlurred);
}

void WriteDestination(BokehContext& ctx) {
  // The working chroma has V before U, and NV12 wants U first. The swap is done in place, so
  // whatever combines chromaBlurred with chromaPlane, as RestoreFaces does, must come earlier.
  if (ctx.dstImage.format == TD_COLOR_FMT_NV12) {
    image::Chroma_SwapPairs(ctx.pool, kBands, ctx.chromaBlurred);
  }
  Rescale(ctx.pool, ctx.lumaBlurred, image::LumaOf(ctx.dstImage));
  if (image::SizeOf(ctx.dstImage) == ctx.workingSize() * 2) {
    image::UpScale2x_VU(ctx.pool, kBands, ctx.chromaBlurred, image::ChromaPairsOf(ctx.dstImage));
  } else {
    Resample(ctx.pool, ctx.chromaBlurred, image::ChromaPairsOf(ctx.dstImage));
  }
}

// Levels below `first` are sharp, those above `last` blurred.
struct Fade {
  int first;
  int last;
  int reciprocal;  // Of the sum of the two weights, in Q20.

  // A start below 2 counts as 2, so the fade is never empty. For levelStart 10, first is 5, last
  // is 10 and the weights add up to 7, which makes the reciprocal 149796. The members are
  // initialised in the order of their declaration, and the reciprocal needs the other two.
  explicit Fade(int levelStart)
      : first((std::max(levelStart, 2) + 1) / 2),
        last(std::max(levelStart, 2)),
        reciprocal((1 << 20) / (last + 2 - first)) {}

  // For the smallest starts `first` is 1, yet level 1 still counts as sharp.
  bool IsSharp(int level) const { return level < std::max(first, 2); }

  // With levelStart 10, level 5 weighs sharp to blurred as 6 to 1: 200 and 100 give 1300 / 7,
  // rounded to 186. The weighted sum times the reciprocal is at most 255 << 20, which fits an int.
  uint8_t Mix(int level, uint8_t sharp, uint8_t blurred) const {
    if (level > last) return blurred;
    if (IsSharp(level)) return sharp;
    return RoundShift(((last + 1 - level) * sharp + (level + 1 - first) * blurred) * reciprocal,
                      20);
  }
};

// Most stretches of a row lie wholly on one side of the fade.
void SharpBlendRow(Fade fade, std::span<const uint8_t> levels, const uint8_t* sharp, uint8_t* dst) {
  constexpr int kStretch = cv::v_uint8x16::nlanes;
  const int count = static_cast<int>(levels.size());
  for (int left = 0; left < count; left += kStretch) {
    const int right = std::min(left + kStretch, count);
    // Only a full stretch may be loaded as a vector; a shorter end of the row goes pixel by pixel,
    // so nothing past the row is read.
    if (right - left == kStretch) {
      const cv::v_uint8x16 stretch = cv::v_load(&levels[left]);
      // `dst` already holds the blurred pixels, so there is nothing to write.
      if (cv::v_check_all(stretch > cv::v_setall_u8(fade.last))) continue;
      if (fade.IsSharp(cv::v_reduce_max(stretch))) {
        std::memcpy(dst + 2 * left, sharp + 2 * left, size_t{2} * kStretch);
        continue;
      }
    }
    // Each level covers two pixels across: pixels 6 and 7 both use level 3.
    for (int x = 2 * left; x < 2 * right; ++x) dst[x] = fade.Mix(levels[x / 2], sharp[x], dst[x]);
  }
}

}  // namespace

// Two scratch planes serve four purposes, so the order is binding. The mask replaces the minimum
// in `first`, its dilation replaces the maximum in `second`, and only then may the smoothed luma
// overwrite the mask in `first`. Smoothing goes to a plane of its own so that no pixel is averaged
// with neighbours that were already replaced.
void Bokeh_SmoothSeams(BokehContext& ctx) {
  const View8 first = ctx.scratch[0];
  const View8 second = ctx.scratch[1];
  const View8 luma = ctx.lumaBlurred;
  image::Min7x7_Plane8(ctx.pool, kBands, ctx.levelMap, first);
  image::Morph_Dilate3x3(ctx.pool, kBands, ctx.levelMap, second);
  Bokeh_SeamMask(ctx.pool, first, second, ctx.range.levelStart, first);

  const View8 seams = second;
  const View8 smoothed = first;
  image::Morph_Dilate3x3(ctx.pool, kBands, first, seams);
  image::Smooth3x3_Plane8(ctx.pool, kBands, luma, smoothed);
  ForBands(ctx.pool, kBands, luma.height - 2, [&](Rows rows) {
    // The bands cover height - 2 rows and are shifted down by one: for a height of 10 they run
    // from 0 to 8, and y from 1 to 8.
    for (int y = rows.top + 1; y <= rows.bottom; ++y) {
      CopyWhere(seams.rowData(y) + 1, smoothed.rowData(y) + 1, luma.rowData(y) + 1, luma.width - 2);
    }
  });
}

// The passes alternate between two planes, and together they reach 2 + 2 + 1 + 2 = 7 pixels each
// way. The result lies in scratch[1] and holds only until a later step writes there.
ConstView8 Bokeh_SmoothLevels(BokehContext& ctx) {
  image::BoxMean_Filter(ctx.pool, ctx.levelMap, ctx.scratch[0], 2);
  image::BoxMean_Filter(ctx.pool, ctx.scratch[0], ctx.scratch[1], 2);
  image::BoxMean_Filter(ctx.pool, ctx.scratch[1], ctx.scratch[0], 1);
  image::BoxMean_Filter(ctx.pool, ctx.scratch[0], ctx.scratch[1], 2);
  return ctx.scratch[1];
}

void Bokeh_CleanEdges(BokehContext& ctx) {
  const View8 luma = image::LumaOf(ctx.dstImage);
  const Size working = ctx.workingSize();
  if (luma.width <= working.width || luma.height <= working.height) return;
  // The division drops an odd pixel: for a working width of 100, a luma width of 201 still passes
  // and 202 does not.
  if (luma.width / 2 > working.width || luma.height / 2 > working.height) return;

  ctx.fullSizeScratch.Resize(luma.size());
  const View8 copy = ctx.fullSizeScratch;
  // The median needs the neighbours as they were, so it reads a copy while it writes luma.
  ForBands(ctx.pool, kBands, luma.height, [&](Rows rows) {
    Copy(luma.CropRows(rows.top, rows.bottom), copy.CropRows(rows.top, rows.bottom));
  });
  image::Median_WeightedBlend(ctx.pool, kFineBands, copy, ctx.regionMask, luma, 3);
}

void Bokeh_SeamMask(ParallelEngine* pool, ConstView8 lowest, ConstView8 highest, int levelStart,
                    View8 mask) {
  // For levelStart 20, a minimum of 10 and a maximum of 35 make a seam, as 10 < 40 and 25 > 20; a
  // minimum of 50 never does. The difference is taken as a byte, so `high` must not lie below
  // `low`. Bokeh_SmoothSeams keeps to that, because its 3 x 3 maximum lies inside the 7 x 7 window
  // of its minimum.
  const auto isSeam = [nearlySharp = Saturate<uint8_t>(2 * levelStart),
                       jump = Saturate<uint8_t>(levelStart)](uint8_t low, uint8_t high) {
    return low<nearlySharp&& static_cast<uint8_t>(high - low)> jump ? 255 : 0;
  };
  ForBands(pool, kBands, mask.height, [&](Rows rows) {
    for (int y : rows) {
      std::ranges::transform(lowest.row(y), highest.row(y), mask.rowData(y), isSeam);
    }
  });
}

void Bokeh_SharpBlend(ParallelEngine* pool, ConstView8 sharp, ConstView8 levels, int levelStart,
                      View8 dst) {
  const Fade fade(levelStart);
  ForBands(pool, kBands, dst.height, [&](Rows rows) {
    for (int y : rows) SharpBlendRow(fade, levels.row(y / 2), sharp.rowData(y), dst.rowData(y));
  });
}

void Bokeh_Render(BokehContext& ctx, const KernelBanks& banks, const FinishSettings& finish) {
  BeginStage("disc blur");
  BlurWorkingPlanes(ctx, banks);
  BeginStage("seams and output");
  Bokeh_SmoothSeams(ctx);
  // Faces return after the seams are smoothed, so that the smoothing does not soften them.
  if (ctx.settings.modeWord != ModeWord::kFine) RestoreFaces(ctx);
  WriteDestination(ctx);

  const ConstView8 source = image::LumaOf(ctx.srcImage);
  const View8 luma = image::LumaOf(ctx.dstImage);
  // Restoring the focus needs source and destination pixels that match one to one, and levels at
  // exactly half that size. Other sizes only get their edges cleaned.
  if (luma.size() != ctx.workingSize() * 2 || luma.size() != source.size())
    return Bokeh_CleanEdges(ctx);

  // This overwrites the scratch planes, so it has to follow the seams and faces. The steps below
  // keep reading the levels, and Bokeh_CleanEdges leaves them intact because it uses
  // fullSizeScratch.
  const ConstView8 levels = Bokeh_SmoothLevels(ctx);
  Bokeh_SharpBlend(ctx.pool, source, levels, ctx.range.levelStart, luma);
  Bokeh_CleanEdges(ctx);
  Bokeh_Finish(ctx.pool, source, {levels, ctx.regionMask, ctx.range.levelStart}, luma, finish,
               ctx.settings.modeWord);
}

}  // namespace nimbrel::render

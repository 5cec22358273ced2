/*
 * Turns the stretched map and a focus into what the blur reads per pixel: a level map, 16-bit
 * weights for luma and chroma, and a mask around strong highlights. The level map is built first,
 * because the rules and the transition plane it yields also shape the weights. Tables are applied
 * at map size, and their results are then enlarged to working size. The context's scratch planes
 * are shared between the steps, so the order of calls matters.
 */
#include "render/layer_masks.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/numeric.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/down_scale.h"
#include "image/kernels/masks.h"
#include "image/kernels/median.h"
#include "image/kernels/morphology.h"
#include "render/disc/disc_blur.h"
#include "render/face_masks.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

// The highlight weight of full brightness, for each proximity at which it is above 1.
constexpr std::array<uint8_t, 19> kPeakHighlightWeights = {90, 85, 79, 74, 69, 64, 59, 55, 50, 45,
                                                           40, 35, 30, 25, 21, 16, 12, 8,  4};

// Pixels of a larger weight outshine their discs, so steps between two radii would show there.
constexpr int kHighlightAbove = 255;

Plane8 LookedUp(ParallelEngine* pool, ConstView8 map, const image::ToneCurve& table) {
  Plane8 result(map.size());
  LookUp(pool, map, table, result);
  return result;
}

// `a` may be read and overwritten in one pass because a result depends only on the two pixels at
// its own position.
void Mask_MaxInPlace(ParallelEngine* pool, View8 a, ConstView8 b) {
  ForBands(pool, kBands, a.height, [&](Rows rows) {
    for (int y : rows) {
      std::ranges::transform(a.row(y), b.row(y), a.rowData(y),
                             [](uint8_t p, uint8_t q) { return std::max(p, q); });
    }
  });
}

// Levels above this are well into the blur: three discs, or a quarter of the range.
int DeepBlurLevel(BlurRange range, int discs, ModeWord modeWord) {
  // Both terms scale with the step, so kFine halves the whole offset. With levels 5 to 85 and 16
  // discs the step is 5: the smaller of 15 and 20 gives 20 in standard mode, and 7.5 gives 12 in
  // fine mode. Below 12 discs the quarter is the smaller term.
  const float step = range.Step(discs) * (modeWord == ModeWord::kFine ? 0.5f : 1.0f);
  return static_cast<int>(std::min(3 * step, step * discs * 0.25f) + range.levelStart);
}

// 255 where levels may be softened without harm to the outline of the subject: around all that is
// in front of it, and inside the deep blur.
Plane8 TransitionWeight(ParallelEngine* pool, ConstView8 map, ConstView8 levels,
                        int foregroundLimit, int deepLevel) {
  Plane8 foreground(map.size());
  Plane8 deep(map.size());
  Plane8 mean(map.size());

  // This grows the foreground by 3 pixels: a single 255 among 49 pixels still leaves a mean of
  // about 5, so contact with the window is enough. The last mean turns the hard border into a
  // short ramp.
  image::Mask_BelowThreshold(pool, kBands, map, foreground, foregroundLimit);
  image::BoxMean_Filter(pool, foreground, mean, 3);
  image::Mask_NonZero(pool, kBands, mean);
  image::BoxMean_Filter(pool, mean, foreground, 1);

  // The opposite of the step above: the mean exceeds 254 only where all 49 pixels are 255, as one
  // missing pixel pulls it down to about 250. The deep area thus shrinks by 3 pixels and keeps
  // away from its own border.
  image::Mask_AboveThreshold(pool, kBands, levels, deep, deepLevel);
  image::BoxMean_Filter(pool, deep, mean, 3);
  image::Mask_AboveThreshold(pool, kBands, mean, mean, 254);
  image::BoxMean_Filter(pool, mean, deep, 1);

  Mask_MaxInPlace(pool, foreground, deep);
  return foreground;
}

// Enlarging blurs the steps of the levels; a median along the map's edges restores them.
void BringLevelsToWorkingSize(BokehContext& ctx, ConstView8 levels) {
  // The median reads from scratch while it writes levelMap, so filtered pixels do not feed their
  // neighbours. levelMap takes the plain enlargement first, since regionMask confines the median
  // to the bands around edges.
  const View8 unfiltered = ctx.scratch[0];
  const int radius = levels.size() == ctx.workingSize() ? 3 : 4;
  Rescale(ctx.pool, levels, unfiltered);
  Copy(unfiltered, ctx.levelMap.view());
  image::Median_Masked(ctx.pool, kFineBands, unfiltered, ctx.regionMask, ctx.levelMap, radius);
}

// What the weights still need once the levels are done; the rest of the outcome goes into the
// context.
struct LevelMapResult {
  LevelRules rules;
  Plane8 transition;  // Map size.
};

// Fills the context's range, levelMap and faceLevelMap.
Status Bokeh_BuildLevelMap(BokehContext& ctx, int focus, int discs, LevelMapResult& result) {
  const ConstView8 map = ctx.disparityStretched;
  const bool sideFace = ctx.settings.sideFaceTest && HasSideFace(ctx.faces, map.size());
  result.rules = MakeLevelRules(ExtremesOf(map), focus, ctx.settings, sideFace);
  // The range has to be in place before the deep level and the face masks are worked out from it.
  ctx.range = result.rules.range;

  Plane8 levels = LookedUp(ctx.pool, map, result.rules.level);
  // The weight is taken from the levels while their steps are still hard; softening comes after
  // and would blur the very threshold that is tested here.
  result.transition = TransitionWeight(ctx.pool, map, levels, result.rules.foregroundLimit,
                                       DeepBlurLevel(ctx.range, discs, ctx.settings.modeWord));
  SoftenWhere(ctx.pool, result.transition, levels);
  if (ctx.settings.modeWord != ModeWord::kFine) {
    // An error leaves the function here, with the range already set but levelMap not yet written.
    NIMBREL_RETURN_IF_ERROR(Bokeh_FaceMasks(ctx.pool, ctx.faces, ctx.colorGuide, ctx.range, discs,
                                            levels, ctx.faceLevelMap));
  }
  BringLevelsToWorkingSize(ctx, levels);
  return Status::kOk;
}

void BuildProximity(ParallelEngine* pool, ConstView8 map, const LevelRules& rules, int discs,
                    View8 proximity) {
  Plane8 mean(map.size());
  // The window reaches half the largest radius, 4 pixels for 9 discs, so that the highlight factor
  // changes gradually. The looked-up plane is a temporary that lives until the call returns.
  image::BoxMean_Filter(pool, LookedUp(pool, map, rules.proximity), mean, discs / 2);
  Rescale(pool, mean, proximity);
}

void BuildNearness(ParallelEngine* pool, ConstView8 map, const LevelMapResult& levelMap,
                   View8 nearness) {
  Plane8 grown(map.size());
  // The maximum over 3 x 3 pixels widens the zone near the focus by one pixel, which lowers the
  // weights just outside it. Softening with the same transition as the levels keeps both changing
  // over the same band.
  image::Morph_Dilate3x3(pool, kBands, LookedUp(pool, map, levelMap.rules.nearness), grown);
  SoftenWhere(pool, levelMap.transition, grown);
  Rescale(pool, grown, nearness);
}

struct WeightSources {
  ConstView8 proximity;
  ConstView8 nearness;
  ConstView8 brightness;
};

// `highlights` becomes 255 where the weight exceeds kHighlightAbove.
void Bokeh_BlurWeightsRows(WeightSources sources, int maxWeight, Rows rows,
                           PlaneView<int16_t> weights, View8 highlights) {
  for (int y : rows) {
    const uint8_t* const proximity = sources.proximity.rowData(y);
    const uint8_t* const brightness = sources.brightness.rowData(y);
    const std::span<int16_t> row = weights.row(y);
    // The nearness table holds 1..126, so the base weight is 126 far from the focus, 1 at it, and
    // not 0 anywhere.
    std::ranges::transform(sources.nearness.row(y), row.begin(),
                           [](uint8_t nearness) { return kFullProximity - nearness; });

    // Few pixels are bright, so they are looked for a stretch at a time. Only they can reach
    // maxWeight.
    constexpr int kStretch = 64;
    for (int left = 0; left < weights.width; left += kStretch) {
      const int right = std::min(left + kStretch, weights.width);
      uint8_t anyBright = 0;
      for (int x = left; x < right; ++x) anyBright |= brightness[x];
      // Skipping changes nothing, since a brightness of 0 gives a factor of 1.
      if (anyBright == 0) continue;
      for (int x = left; x < right; ++x) {
        // The product is formed and capped as an int before it is stored in 16 bits. The largest
        // one, 126 * 90 = 11340, would fit as well.
        row[x] = std::min(row[x] * HighlightWeight(proximity[x], brightness[x]), maxWeight);
      }
    }
    // A base of at most 126 needs a factor of 3 or more to get here, because 2 * 126 is only 252.
    std::ranges::transform(row, highlights.rowData(y),
                           [](int16_t weight) { return weight > kHighlightAbove ? 255 : 0; });
  }
}

}  // namespace

// Full brightness gets the table's weight and less gets its share, rounded up. At proximity 0 a
// brightness of 64 gives 5760 / 255, so 23; at proximity 18 it gives 2. A brightness of 0 ends at
// 1, which leaves a weight as it is.
int HighlightWeight(int proximity, int brightness) {
  if (proximity >= std::ssize(kPeakHighlightWeights)) return 1;
  return std::max(DivideRoundingUp(brightness * kPeakHighlightWeights[proximity], 255), 1);
}

Status Bokeh_LayerMasks(BokehContext& ctx, int focus, const DiscBank& lumaKernels) {
  const int discs = LargestRadius(lumaKernels);
  LevelMapResult levelMap;
  NIMBREL_RETURN_IF_ERROR(Bokeh_BuildLevelMap(ctx, focus, discs, levelMap));

  // scratch[0] held the enlarged levels until now, so it can be taken over only after the level
  // map is complete.
  const View8 proximity = ctx.scratch[0];
  const View8 nearness = ctx.scratch[1];
  const View8 highlights = ctx.scratch[2];
  BuildProximity(ctx.pool, ctx.disparityStretched, levelMap.rules, discs, proximity);
  BuildNearness(ctx.pool, ctx.disparityStretched, levelMap, nearness);
  ForBands(ctx.pool, kBands, highlights.height, [&](Rows rows) {
    Bokeh_BlurWeightsRows({proximity, nearness, ctx.brightnessPlane}, MaxDiscWeight(lumaKernels),
                          rows, ctx.lumaWeights, highlights);
  });
  image::DownScale2x_Plane16(ctx.pool, kBands, ctx.lumaWeights, ctx.chromaWeights);
  // The mean spreads a highlight over a square that reaches as far as the largest disc, so the mix
  // fades out around it.
  image::BoxMean_Filter(ctx.pool, highlights, ctx.mixMask, discs);
  return Status::kOk;
}

// The rules and the transition serve only the weights, so they are dropped. With 8 discs in
// standard mode the deep blur starts 2 steps above levelStart.
Status Bokeh_LayerMasksMode6(BokehContext& ctx, int focus) {
  LevelMapResult unused;
  return Bokeh_BuildLevelMap(ctx, focus, kComposeDiscs, unused);
}

}  // namespace nimbrel::render

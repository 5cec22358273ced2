// The layer masks against a plain transcription of their rules, on small maps.
#include "render/layer_masks.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/plain_kernels.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::render {
namespace {

using image::AsMat;
using test::Near;
using test::PlainBlend;
using test::PlainBoxMean;

// The median of radius r where the mask is not 0 and the window lies inside.
cv::Mat1b PlainMaskedMedian(const cv::Mat1b& src, const cv::Mat1b& mask, int radius) {
  // Pixels off the mask, or within the radius of a border, keep their source value. Medians read
  // src and not dst, so no result feeds into the next window.
  cv::Mat1b dst = src.clone();
  for (int y = radius; y < src.rows - radius; ++y) {
    for (int x = radius; x < src.cols - radius; ++x) {
      if (mask(y, x) != 0) dst(y, x) = test::PlainMedian(src, x, y, radius);
    }
  }
  return dst;
}

// What one focus should produce: the two ends of the blur range, and the planes that are compared
// pixel by pixel. All three planes have the working size, even when the map has half of it.
struct Expected {
  int levelStart;
  int levelFull;
  cv::Mat1b levels;
  cv::Mat1s weights;
  cv::Mat1b mixMask;
};

// Every rule as written for one focus, with the kernels' radii and thresholds spelled out.
Expected PlainLayerMasks(const cv::Mat1b& map, int f, int discs, int largestArea, Size working,
                         const cv::Mat1b& brightness, const cv::Mat1b& region,
                         const PictureSettings& settings) {
  const float kGamma = settings.levelGamma;
  const int kBelowGain = settings.belowGain;
  const bool fine = settings.modeWord == ModeWord::kFine;
  double lowest = 0;
  double highest = 0;
  cv::minMaxIdx(map, &lowest, &highest);
  const int dmin = static_cast<int>(lowest);
  const int dmax = static_cast<int>(highest);
  // Distances in front of the focus count for 11/32 of their length: with a focus of 100 and a
  // lowest depth of 30, 70 becomes 24. Distances behind count in full.
  const int below = ((f - dmin) * 11) >> 5;
  const int above = dmax - f;
  const int reach = std::max(below, above);
  // Distances beyond reach all get the last level. With a levelGamma of 1 the curve returns the
  // distance itself up to there. Dividing by reach + 1 keeps a map that lies wholly at the focus
  // from dividing by 0. Entry 256 stays 0.
  int curve[257] = {};
  for (int i = 0; i <= 255; ++i) {
    const int at = std::min(i, reach);
    curve[i] = static_cast<int>(
        std::pow(static_cast<float>(at) / static_cast<float>(reach + 1), kGamma) * (reach + 1) +
        0.5f);
  }
  const int levelMax = std::max(curve[below], curve[above]);
  Expected out;
  out.levelFull = levelMax - levelMax / 10;
  // k is a level used as a distance, so the start goes through the curve once more. With a
  // levelMax of 58 and a levelGamma of 1, k is 8, levelStart 8 and levelFull 58 - 5 = 53.
  const int k = static_cast<int>(1.5 * levelMax / 10.0);
  out.levelStart = curve[k];
  const int div = std::max(232 - std::max(f, 120), 1);
  const int cap = 6 * std::max(f - dmin, dmax - f) / 10;

  cv::Mat1b proximity(map.size());
  cv::Mat1b nearness(map.size());
  cv::Mat1b levels(map.size());
  for (int i = 0; i < static_cast<int>(map.total()); ++i) {
    const int e = map(i) - f;
    const int a = std::abs(e);
    // More than 10 in front of the focus the value stays at 127; elsewhere it falls with distance.
    // For a focus of 100, div is 112 and the factor 585 * 212 = 124020, so a distance of 10 gives
    // 127 - 18 = 109 and 68 or more gives 0.
    proximity(i) = e < -10 ? 127 : std::max(127 - ((a * ((65536 / div) * 212)) >> 16), 0);
    // Kept within 1 to 126, so the factor 127 - nearness in the weights below is never 0 before
    // the blend.
    nearness(i) = std::max(std::min(127 - std::min(a, 127), 126), 1);
    // A belowGain of 16 leaves levels in front as they are. With a gain of 40, a levelGamma of 1,
    // a focus of 200 and a lowest depth of 30, a pixel at 30 has its distance cut to 127, then to
    // 43, and gets 40 * 43 / 16 = 107, which the cap of 6 * 170 / 10 = 102 limits.
    const int level = e >= 0
                          ? curve[std::min(a, 127)]
                          : std::min((kBelowGain * curve[(std::min(a, 127) * 11) >> 5]) >> 4, cap);
    // Level 0 is raised to 1, so the sharpest pixels carry 1.
    levels(i) = (level & 255) <= 1 ? 1 : level;
  }
  const cv::Mat1b proximityMean = PlainBoxMean(proximity, discs / 2);
  const cv::Mat1b grownNearness = test::PlainMax(nearness, 1);

  // Finds the first distance whose level exceeds 2 * k. As 2 * k is at most 30% of levelMax, the
  // search ends within reach unless levelMax is 0.
  int clear = 0;
  while (clear <= 256 && curve[clear] <= 2 * k) ++clear;
  clear = std::max(clear, 1);
  cv::Mat1b transition = test::PlainMask(map, [&](int d) { return d < f + 1 - clear; });
  // Any set pixel in the 7 x 7 window makes the mean at least 255 / 49, about 5, so the mask grows
  // by 3 pixels. The mean of radius 1 then softens its edge.
  transition = test::PlainMask(PlainBoxMean(transition, 3), [](int v) { return v != 0; });
  transition = PlainBoxMean(transition, 1);
  float step = static_cast<float>(out.levelFull - out.levelStart) / static_cast<float>(discs);
  if (fine) step /= 2;
  // The threshold is the lower of three steps and a quarter of the range above levelStart. From 8
  // to 53 with 8 discs, a step is 5.625, u is 24 and v is 19.25, which gives 19.
  const int u = static_cast<int>(3 * step + out.levelStart);
  const float v = step * discs * 0.25f + out.levelStart;
  const int deepLevel = v < u ? static_cast<int>(v) : u;
  cv::Mat1b deep = test::PlainMask(levels, [&](int l) { return l > deepLevel; });
  // The opposite of the growth above: a single unset pixel pulls the mean down to about 250, so
  // only pixels whose whole 7 x 7 window is deep remain.
  deep = test::PlainMask(PlainBoxMean(deep, 3), [](int m) { return m > 254; });
  deep = PlainBoxMean(deep, 1);
  for (int i = 0; i < static_cast<int>(map.total()); ++i) {
    transition(i) = std::max(transition(i), deep(i));
  }

  const cv::Mat1b nearnessBlend =
      PlainBlend(grownNearness, PlainBoxMean(grownNearness, 3), transition);
  cv::Mat1b softLevels = PlainBlend(levels, PlainBoxMean(levels, 3), transition);
  if (!fine) {  // The face stage without faces: a blend of weight 0.
    softLevels = PlainBlend(softLevels, PlainBoxMean(softLevels, 3), cv::Mat1b(map.size(), 0));
  }

  cv::Mat1b workingProximity = proximityMean;
  cv::Mat1b workingNearness = nearnessBlend;
  if (map.cols == working.width) {
    out.levels = PlainMaskedMedian(softLevels, region, 3);
  } else {
    workingProximity = test::PlainDoubled(proximityMean);
    workingNearness = test::PlainDoubled(nearnessBlend);
    // Levels are enlarged before the median because region has the working size, and the wider
    // radius goes with the enlarged plane.
    out.levels = PlainMaskedMedian(test::PlainDoubled(softLevels), region, 4);
  }

  // Bounds a sum of weight times 8-bit pixel over the largest disc to a signed 32-bit integer. A
  // disc of 1000 pixels allows weights up to 8421.
  const int maxWeight = 0x7fffffff / (255 * largestArea);
  out.weights.create(image::ToCv(working));
  cv::Mat1b highlights(image::ToCv(working));
  for (int i = 0; i < working.area(); ++i) {
    // The table's entries are the library's own; their shape is tested apart.
    const int weight =
        std::min(HighlightWeight(workingProximity(i), brightness(i)) * (127 - workingNearness(i)),
                 maxWeight);
    out.weights(i) = static_cast<int16_t>(weight);
    highlights(i) = weight > 255 ? 255 : 0;
  }
  // Spreads each highlight as far as the largest disc radius, which the caller passes as discs.
  out.mixMask = PlainBoxMean(highlights, discs);
  return out;
}

// The focus of 100 on the left, far on the right, and blocks of depths on either side of it
// between them. Bright spots are sparse above and dense below, and half the pixels are on an edge.
struct LayerScene {
  cv::Mat1b map;
  cv::Mat1b brightness;
  cv::Mat1b region;

  LayerScene(Size mapSize, Size working) {
    constexpr uint8_t kDepths[] = {30, 75, 88, 89, 95, 100, 104, 111, 137, 150, 158, 170, 185, 200};
    const cv::Mat1b choice = test::TestPlane<>::Random(mapSize, 21).mat().clone();
    map.create(image::ToCv(mapSize));
    for (int y = 0; y < mapSize.height; ++y) {
      for (int x = 0; x < mapSize.width; ++x) {
        const int third = 3 * x / mapSize.width;
        map(y, x) = third == 0   ? 100
                    : third == 2 ? 240
                                 : kDepths[choice(y / 10 * 10, x / 10 * 10) % std::size(kDepths)];
      }
    }
    brightness = test::TestPlane<>::Random(working, 22).mat().clone();
    // This is a view of the upper rows, so clearing it changes brightness itself.
    cv::Mat1b sparse = brightness.rowRange(0, working.height / 2);
    sparse.setTo(0, sparse < 200);
    // A faint light amid a block 85 behind the focus weighs 3 * 85 = 255: just not a highlight.
    const cv::Rect block(mapSize.width / 3, mapSize.height - 10, 10, 10);
    map(block) = 185;
    // Levels a little above the deep blur's threshold, in a block with room for its 7 x 7 window.
    map(cv::Rect(mapSize.width / 3, 0, 10, 10)) = 158;
    // Brightness has the working size, so the block's centre is scaled by 1 or 2 to put the faint
    // light in the middle of the block.
    const int scale = working.width / mapSize.width;
    brightness(cv::Rect((block.x + 5) * scale - 2, (block.y + 5) * scale - 2, 4, 4)) = 7;
    region = test::TestPlane<>::Random(working, 23).mat().clone();
    region.setTo(0, region < 128);
  }
};

TEST(LayerMasks, FollowTheirRulesOnMapsOfTheWorkingAndOfHalfTheSize) {
  struct Case {
    Size map;
    Size working;
    int diameter;
    PictureSettings settings;
    int focus = 100;
  };
  // Levels in front of the focus reach their cap only with a larger gain, a flatter curve and a
  // focus far back.
  const Case cases[] = {{{40, 30}, {40, 30}, 17, {}},
                        {{40, 30}, {80, 60}, 17, {}},
                        {{45, 30}, {90, 60}, 35, {}},
                        {{36, 28}, {72, 56}, 35, {.modeWord = ModeWord::kFine}},
                        {{40, 30}, {40, 30}, 9, {.levelGamma = 1.0f, .belowGain = 40}, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.working.width << ", " << c.diameter);
    const LayerScene scene(c.map, c.working);
    const DiscBank bank = Bokeh_BuildKernelBank(c.diameter).lumaKernels;

    BokehContext ctx;
    ctx.pool = test::SharedPool();
    ctx.settings = c.settings;
    ctx.disparityStretched = Plane8(c.map);
    scene.map.copyTo(AsMat(ctx.disparityStretched));
    ctx.lumaPlane = Plane8::Filled(c.working, 90);
    ctx.brightnessPlane = Plane8(c.working);
    scene.brightness.copyTo(AsMat(ctx.brightnessPlane));
    ctx.regionMask = Plane8(c.working);
    scene.region.copyTo(AsMat(ctx.regionMask));
    // Starts at 7 rather than 0, so that the check at the end can tell a cleared map from one
    // never written.
    ctx.faceLevelMap = Plane8::Filled(c.map, 7);
    for (Plane8* plane :
         {&ctx.levelMap, &ctx.mixMask, &ctx.scratch[0], &ctx.scratch[1], &ctx.scratch[2]}) {
      *plane = Plane8(c.working);
    }
    ctx.lumaWeights = Plane<int16_t>(c.working);
    ctx.chromaWeights = Plane<int16_t>(c.working / 2);
    ASSERT_EQ(Bokeh_LayerMasks(ctx, c.focus, bank), Status::kOk);

    const Expected expected =
        PlainLayerMasks(scene.map, c.focus, LargestRadius(bank), bank.back().area, c.working,
                        scene.brightness, scene.region, c.settings);
    EXPECT_EQ(ctx.range.levelStart, expected.levelStart);
    EXPECT_EQ(ctx.range.levelFull, expected.levelFull);
    EXPECT_TRUE(Near(AsMat(ctx.levelMap), expected.levels));
    EXPECT_TRUE(Near(AsMat(ctx.lumaWeights), expected.weights));
    EXPECT_TRUE(Near(AsMat(ctx.mixMask), expected.mixMask));
    // Guards the comparison above: if the scene had no highlights, two empty masks would agree and
    // prove nothing.
    EXPECT_GT(cv::countNonZero(expected.mixMask), 0);
    if (c.settings.modeWord == ModeWord::kStandard) {
      EXPECT_EQ(cv::countNonZero(AsMat(ctx.faceLevelMap)), 0);
    }
  }
}

}  // namespace
}  // namespace nimbrel::render

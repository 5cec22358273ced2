// The stages of blur rendering that follow the disc blur, each against its plain definition.
#include <gtest/gtest.h>

#include "render/blur_rendering.h"
#include "support/plain_kernels.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::render {
namespace {

using image::AsMat;
using test::Near;

cv::Mat1b RandomMat(Size size, uint32_t seed) {
  return test::TestPlane<>::Random(size, seed).mat().clone();
}

// Only the planes that the stages read.
struct Stage {
  BokehContext ctx;

  explicit Stage(Size working) {
    ctx.pool = test::SharedPool();
    ctx.lumaPlane = Plane8(working);
    ctx.levelMap = Plane8(working);
    ctx.lumaBlurred = Plane8(working);
    ctx.regionMask = Plane8(working);
    for (Plane8& plane : ctx.scratch) plane = Plane8(working);
  }

  static void Set(const cv::Mat1b& from, Plane8& plane) { from.copyTo(AsMat(plane)); }
};

TEST(BlurRendering, SeamsAreSmoothedWhereANearlySharpLevelMeetsABlurredOne) {
  constexpr Size kSize{37, 23};
  constexpr int kLevelStart = 10;
  // Blocks of levels whose steps and lowest values lie on either side of the thresholds.
  constexpr uint8_t kLevels[] = {1, 4, 11, 14, 19, 20, 21, 30, 60};
  const cv::Mat1b choice = RandomMat(kSize, 7);
  cv::Mat1b levels(image::ToCv(kSize));
  for (int y = 0; y < kSize.height; ++y) {
    for (int x = 0; x < kSize.width; ++x) levels(y, x) = kLevels[choice(y / 6 * 6, x / 8 * 8) % 9];
  }
  const cv::Mat1b blurred = RandomMat(kSize, 8);

  const cv::Mat1b lowest = test::PlainMin(levels, 3);
  const cv::Mat1b highest = test::PlainMax(levels, 1);
  cv::Mat1b seams(levels.size());
  for (int i = 0; i < static_cast<int>(levels.total()); ++i) {
    seams(i) = lowest(i) < 2 * kLevelStart && highest(i) - lowest(i) > kLevelStart ? 255 : 0;
  }
  const cv::Mat1b grown = test::PlainMax(seams, 1);
  cv::Mat1b expected = blurred.clone();
  for (int y = 1; y < kSize.height - 1; ++y) {
    for (int x = 1; x < kSize.width - 1; ++x) {
      if (grown(y, x) == 0) continue;
      int sum = 0;
      for (int v = -1; v <= 1; ++v) {
        for (int u = -1; u <= 1; ++u)
          sum += (2 - std::abs(v)) * (2 - std::abs(u)) * blurred(y + v, x + u);
      }
      expected(y, x) = (sum + 8) >> 4;
    }
  }
  ASSERT_GT(cv::countNonZero(grown), 100) << cv::countNonZero(grown);
  ASSERT_LT(cv::countNonZero(grown), 700) << cv::countNonZero(grown);

  Stage stage(kSize);
  Stage::Set(levels, stage.ctx.levelMap);
  Stage::Set(blurred, stage.ctx.lumaBlurred);
  stage.ctx.range = {kLevelStart, 100};
  Bokeh_SmoothSeams(stage.ctx);
  EXPECT_TRUE(Near(AsMat(stage.ctx.lumaBlurred), expected));
}

// The 3 x 3 binomial, rounded, at a pixel that is not on the border.
int Binomial(const cv::Mat1b& plane, int x, int y) {
  int sum = 0;
  for (int v = -1; v <= 1; ++v) {
    for (int u = -1; u <= 1; ++u)
      sum += (2 - std::abs(v)) * (2 - std::abs(u)) * plane(y + v, x + u);
  }
  return (sum + 8) >> 4;
}

// The whole of Bokeh_Render around a blurred patch in a sharp picture, with a destination of the
// working size, which takes the working planes as they are. A sharp pixel comes through the disc
// blur unchanged, so where the seam smoothing reaches sharp pixels whose neighbours are all sharp,
// its result is known without the disc blur: the binomial of the picture there. Elsewhere the
// sharp picture stays as it is.
TEST(BlurRendering, RenderingSmoothsTheSeamsAroundABlurredPatch) {
  constexpr Size kSize{45, 29};
  constexpr BlurRange kRange{10, 40};
  constexpr uint8_t kSharp = 1;
  constexpr uint8_t kBlurred = 60;
  constexpr Rect kPatch{14, 9, 30, 20};

  Stage stage(kSize);
  BokehContext& ctx = stage.ctx;
  ctx.settings.modeWord = ModeWord::kFine;  // No faces to restore.
  ctx.range = kRange;
  const cv::Mat1b luma = RandomMat(kSize, 15);
  Stage::Set(luma, ctx.lumaPlane);
  ctx.chromaPlane = Plane<Pair8>::CopyOf(test::TestPlane<Pair8>::Random(kSize / 2, 16));
  Fill(ctx.levelMap.view(), kSharp);
  Fill(ctx.levelMap.view().Crop(kPatch), kBlurred);
  ctx.mixMask = Plane8::Filled(kSize, 0);
  ctx.lumaWeights = Plane<int16_t>::Filled(kSize, 1);
  ctx.chromaWeights = Plane<int16_t>::Filled(kSize / 2, 1);
  ctx.chromaBlurred = Plane<Pair8>(kSize / 2);
  const test::TestImage src = test::TestImage::Random(TD_COLOR_FMT_NV21, kSize, 17);
  const test::TestImage dst(TD_COLOR_FMT_NV21, kSize);
  ctx.srcImage = src;
  ctx.dstImage = dst;
  Bokeh_Render(ctx, Bokeh_BuildKernelBank(15), {});

  // The seams by their definition.
  const cv::Mat1b levels = AsMat(ctx.levelMap);
  const cv::Mat1b lowest = test::PlainMin(levels, 3);
  const cv::Mat1b highest = test::PlainMax(levels, 1);
  cv::Mat1b seams(levels.size());
  for (int i = 0; i < static_cast<int>(levels.total()); ++i) {
    seams(i) =
        lowest(i) < 2 * kRange.levelStart && highest(i) - lowest(i) > kRange.levelStart ? 255 : 0;
  }
  const cv::Mat1b grown = test::PlainMax(seams, 1);
  const cv::Mat1b sharpAround = test::PlainMax(levels, 1) == kSharp;

  const cv::Mat1b out = AsMat(dst.luma());
  int smoothed = 0;
  int kept = 0;
  for (int y = 0; y < kSize.height; ++y) {
    for (int x = 0; x < kSize.width; ++x) {
      if (levels(y, x) != kSharp) continue;
      if (grown(y, x) == 0) {
        ASSERT_EQ(int{out(y, x)}, luma(y, x)) << x << ", " << y;
        ++kept;
      } else if (sharpAround(y, x) != 0) {
        ASSERT_EQ(int{out(y, x)}, Binomial(luma, x, y)) << x << ", " << y;
        ++smoothed;
      }
    }
  }
  // The ring two pixels outside the patch, and all beyond it.
  EXPECT_EQ(smoothed, 2 * (kPatch.width() + 4) + 2 * (kPatch.height() + 4) - 4);
  EXPECT_EQ(kept, kSize.area() - (kPatch.width() + 4) * (kPatch.height() + 4));
}

TEST(BlurRendering, TheFadeFollowsLevelsSmoothedByFourBoxMeans) {
  constexpr Size kSize{37, 23};
  const cv::Mat1b levels = RandomMat(kSize, 9);
  const cv::Mat1b expected = test::PlainBoxMean(
      test::PlainBoxMean(test::PlainBoxMean(test::PlainBoxMean(levels, 2), 2), 1), 2);
  Stage stage(kSize);
  Stage::Set(levels, stage.ctx.levelMap);
  EXPECT_TRUE(Near(AsMat(Bokeh_SmoothLevels(stage.ctx)), expected));
}

TEST(BlurRendering, TheSharpSourceFadesInBelowLevelStartForEveryLevelStart) {
  constexpr Size kLevels{21, 6};
  cv::Mat1b levels(image::ToCv(kLevels));
  for (int i = 0; i < levels.cols * levels.rows; ++i) levels(i) = i % 16;
  const cv::Mat1b sharp = RandomMat(kLevels * 2, 13);
  const cv::Mat1b blurred = RandomMat(kLevels * 2, 14);
  for (const int levelStart : {0, 1, 2, 3, 4, 5, 6, 8, 11}) {
    SCOPED_TRACE(levelStart);
    // Fully blurred above t, sharp below half of it, and a linear fade between, in Q20.
    const int t = std::max(levelStart, 2);
    const int lo = (t + 1) >> 1;
    const int inverse = 1048576 / (t + 2 - lo);
    cv::Mat1b expected = blurred.clone();
    for (int y = 0; y < expected.rows; ++y) {
      for (int x = 0; x < expected.cols; ++x) {
        const int level = levels(y / 2, x / 2);
        if (level >= t + 1) continue;
        expected(y, x) =
            level < 2 || level < lo
                ? sharp(y, x)
                : (524288 +
                   ((t + 1 - level) * sharp(y, x) + (level + 1 - lo) * blurred(y, x)) * inverse) >>
                      20;
      }
    }
    cv::Mat1b dst = blurred.clone();
    Bokeh_SharpBlend(test::SharedPool(), image::ViewOf<uint8_t>(sharp),
                     image::ViewOf<uint8_t>(levels), levelStart, image::ViewOf<uint8_t>(dst));
    EXPECT_TRUE(Near(dst, expected));
  }
}

TEST(BlurRendering, EdgesOfAnEnlargedPictureMoveTowardsTheirMedian) {
  constexpr Size kWorking{20, 14};
  const cv::Mat1b mask = RandomMat(kWorking, 10) & RandomMat(kWorking, 11) & 0xE0;
  const std::pair<Size, bool> cases[] = {
      {{40, 28}, true}, {{37, 25}, true}, {{20, 14}, false}, {{19, 30}, false}, {{42, 30}, false}};
  for (const auto& [size, cleaned] : cases) {
    SCOPED_TRACE(size.width);
    const test::TestImage dst = test::TestImage::Random(TD_COLOR_FMT_NV21, size, 12);
    const cv::Mat1b before = AsMat(dst.luma()).clone();
    cv::Mat1b expected = before.clone();
    // Pixels go in pairs from an even column, and only whole windows count.
    for (int y = 3; cleaned && y < size.height - 3; ++y) {
      for (int pair = 4; pair < size.width - 4; pair += 2) {
        const int weight = mask(y / 2, pair / 2);
        if (weight == 0) continue;
        for (const int x : {pair, pair + 1}) {
          const int median = test::PlainMedian(before, x, y, 3);
          expected(y, x) = ((255 - weight) * before(y, x) + weight * median + 128) >> 8;
        }
      }
    }
    Stage stage(kWorking);
    Stage::Set(mask, stage.ctx.regionMask);
    stage.ctx.dstImage = dst;
    Bokeh_CleanEdges(stage.ctx);
    EXPECT_TRUE(Near(AsMat(dst.luma()), expected));
  }
}

}  // namespace
}  // namespace nimbrel::render

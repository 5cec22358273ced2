/*
 * Checks the steps of the video blur one by one, from adopting a depth map and reading a focus
 * through weights, background and output to the whole renderer and the debug drawing. Expected
 * values are small sums that can be done by hand or come from slow reference code: BoxMeanPlainly,
 * CurvePlainly and WeightsPlainly spell out the weight rules pixel by pixel, and OpenCV does the
 * filtering and resizing. A changed rounding rule in the library therefore needs the same change
 * in its reference. Ramp and Halves supply maps whose level at a given position is known in
 * advance.
 */
#include <numeric>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "base/numeric.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"
#include "video/background.h"
#include "video/blur_weights.h"
#include "video/debug_drawing.h"
#include "video/depth_map.h"
#include "video/frame_renderer.h"
#include "video/output.h"

namespace nimbrel::video {
namespace {

using image::AsMat;
using test::Near;
using test::TestImage;
using test::TestPlane;
using testing::ElementsAre;

// Widens the bytes to int, so that a failed match prints plain numbers instead of characters.
std::vector<int> RowOf(ConstView8 plane, int y) {
  return {plane.row(y).begin(), plane.row(y).end()};
}

// Level x + 10 y.
Plane8 Ramp(Size size) {
  Plane8 ramp(size);
  // The running value is an int narrowed to a byte when stored, so levels would wrap past 255; the
  // 12 x 10 ramp ends at 11 + 90 = 101.
  for (int y = 0; y < size.height; ++y) std::iota(ramp.row(y).begin(), ramp.row(y).end(), 10 * y);
  return ramp;
}

// `left` in the left half and `right` in the right one.
Plane8 Halves(Size size, uint8_t left, uint8_t right) {
  Plane8 plane = Plane8::Filled(size, right);
  // An odd width gives its middle column to the right half: of 49 columns, 24 get `left`.
  Fill(plane.view().Crop({0, 0, size.width / 2, size.height}), left);
  return plane;
}

TEST(VideoSettings, RefuseValuesOutOfRangeAndKeepTheOldOnes) {
  RenderSettings settings;
  // The list is complete before the loop starts, so all the refused calls have acted on the one
  // settings object when the first status is checked.
  for (Status status :
       {VideoVizedar_SetGamma(settings, 2.6f), VideoVizedar_SetGamma(settings, NAN),
        VideoVizedar_SetLutFactors(settings, 0.1f, -0.1f),
        VideoVizedar_SetLutFactors(settings, 0.6f, 0.1f),
        VideoVizedar_SetTemporalWeight(settings, 0), VideoVizedar_SetSmoothRadius(settings, 6),
        VideoVizedar_SetFilterMode(settings, 3), VideoVizedar_SetStrength(settings, 101)}) {
    EXPECT_EQ(status, Status::kInvalidArgument);
  }
  // Still the default table: 255 x (64 / 255)^1.5 = 32.06.
  EXPECT_EQ(settings.gammaLut[64], 32);
  // A refused pair must leave both factors alone: the 0.1 that came with -0.1 was not stored
  // either.
  EXPECT_EQ(settings.headroomFactor, 1.f / 6);

  EXPECT_EQ(VideoVizedar_SetGamma(settings, 0.1f), Status::kOk);
  EXPECT_EQ(settings.gammaLut[255], 255);
  EXPECT_EQ(VideoVizedar_SetGamma(settings, 1), Status::kOk);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(settings.gammaLut[i], i);
}

// The expected ranges fit a widening to about 60 levels by the same margin on both sides, then a
// shift back into 0 to 255. For 5 to 25 the margin is 20, and -15 to 45 moves up to 0 to 60. For
// 240 to 255 it is 45 / 2 = 22, and 218 to 277 moves down to 196 to 255. The scale grows alike: 12
// x 60 / 20 = 36 and 12 x 60 / 15 = 48. A span of 60, or of none, stays as it is.
TEST(VideoDepthMap, StretchesOnlyNarrowMapsAndKeepsThemInRange) {
  const struct {
    uint8_t low, high;
    image::LevelRange expected;
    int spanScale;
  } kCases[] = {{100, 120, {80, 140}, 36},
                {5, 25, {0, 60}, 36},
                {240, 255, {196, 255}, 48},
                {10, 70, {10, 70}, 12},
                {90, 90, {90, 90}, 12}};
  for (const auto& c : kCases) {
    DepthMap map;
    AdoptDisparity(Halves({20, 10}, c.low, c.high), 41, map);
    EXPECT_EQ(map.range, c.expected) << +c.low;
    EXPECT_EQ(map.spanScale, c.spanScale) << +c.low;
  }

  // Of the 32 x 20 samples at even rows and columns, (640 x 5 + 500) / 1000 = 3 at either end are
  // outliers; a fourth makes a map wide enough to be left alone.
  for (const int near : {3, 4}) {
    Plane8 levels = Halves({64, 40}, 100, 120);
    // Even columns of row 0, so that each changed level is one of the samples.
    for (int i = 0; i < near; ++i) levels.at(2 * i, 0) = 30;
    DepthMap map;
    AdoptDisparity(levels, 41, map);
    const image::LevelRange expected =
        near == 3 ? image::LevelRange{80, 140} : image::LevelRange{30, 120};
    EXPECT_EQ(map.range, expected) << near;
  }
}

// The points are in frame pixels, 4 to a map cell, and rounded to the nearest cell: {19, 13} gives
// column 5, row 3. The median is taken over the 5 x 5 cells around it, less those off the map. In
// Ramp a level names its cell, so 35 is the centre itself.
TEST(VideoFocus, ReadsAMedianOrTheNearestLevelAndStaysOnTheMap) {
  const Plane8 map = Ramp({10, 8});
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {19, 13}, 4), 35);
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {4, 0}, 4), 12) << "the mean of 11 and 12, rounded up";
  // A point that rounds to just past the map keeps those columns and rows of its window that lie
  // on it: one past the last column, the 10 levels of columns 8 and 9 give (38 + 39 + 1) / 2.
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {37, 13}, 4), 38) << "on the last column";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {39, 13}, 4), 39) << "one past it";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {43, 13}, 4), 39) << "two past it: column 9 alone";
  // 30 / 4 rounds to row 8, so rows 6 and 7 remain: the middle levels 67 and 73 have the mean 70.
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {19, 30}, 4), 70) << "one below the map";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {39, 31}, 4), 74) << "past the corner";

  const Size frame = {40, 32};
  // The nearest level is the lowest one. The corner 11 / 4, 14 / 4 rounds to column 3, row 4,
  // hence 43; cutting the fractions off would give 32.
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {11, 14, 40, 32}), 43);
  // Both edges round to 5, which leaves no cell between them; the level read is that of column 4,
  // row 4.
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {20, 20, 21, 21}), 44);
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {0, 8, 1, 20}), 20);
  // The left edge lies beyond the 40-pixel frame, so there is no level to read and 255 is the
  // answer. The huge right edge must not overflow on the way.
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {50, 0, INT32_MAX, 20}), 255);

  // A rectangle that reaches the far edges stops one column and one row short of them.
  Plane8 rim = Plane8::Filled({10, 8}, 1);
  // Column 9 and row 7 keep level 1, which would win as the lowest if either were read.
  Fill(rim.view().Crop({0, 0, 9, 7}), 200);
  EXPECT_EQ(VideoVizedar_FocusFromRect(rim, frame, {0, 0, 40, 32}), 200);
  EXPECT_EQ(VideoVizedar_FocusFromRect(rim, frame, {0, 0, 2000, 2000}), 200);
}

// The spans are the focus, the reach above it and the reach below it. The larger reach with gain
// 12 caps the front at 40 x 12 / 16 = 30, so level 60 gets 30 and not 40. Behind, the factor 40 x
// 128 / 10 is cut to 255, just under double: level 140 gets (40 x 255 + 64) / 128 = 80. With the
// reaches swapped, nothing behind is stretched.
TEST(VideoWeights, BlurIsCappedInFrontAndStretchedBehindADeepForeground) {
  std::array<uint8_t, 4> levels = {60, 90, 110, 140};
  Plane8 blur({4, 1});
  VideoVizedar_BuildBlurMap(View8::Packed(levels.data(), {4, 1}), blur, {100, 10, 40}, 12);
  EXPECT_THAT(RowOf(blur, 0), ElementsAre(30, 10, 20, 80));
  VideoVizedar_BuildBlurMap(View8::Packed(levels.data(), {4, 1}), blur, {100, 40, 10}, 12);
  EXPECT_THAT(RowOf(blur, 0), ElementsAre(30, 10, 10, 40));

  // A focus of 0 is below the range and moves to its lower end, 100, so nothing is left in front
  // of it.
  const FocusSpans spans = SpansAround(0, {{}, {100, 150}, 200});
  EXPECT_THAT((std::array{spans.focus, spans.spanUp, spans.spanDown}), ElementsAre(100, 200, 0));
}

TEST(VideoWeights, TheCurveClimbsFromTheOnsetToTheKnee) {
  // The onset is 100 x 0.2 = 20 and the knee 100 - 100 x 0.4 = 60. Between them entry 40 is 20 x
  // 255 / 40 = 127; below the onset a flatter line leads to the first entry after it, 20 x 6 / 21
  // = 5.
  const auto curve = VideoVizedar_BuildWeightLut(100, 100, 0.4f, 0.2f);
  EXPECT_THAT(
      (std::array{curve[0], curve[20], curve[21], curve[40], curve[59], curve[60], curve[255]}),
      ElementsAre(0, 5, 6, 127, 248, 255, 255));
  // Level 0 still tops out at 64.
  EXPECT_EQ(VideoVizedar_BuildWeightLut(0, 100, 0.4f, 0.2f)[255], 64);
  // The knee would be at 300 but is held at 256, one past the table, so the last entry is 255 x
  // 255 / 256 = 254.
  EXPECT_EQ(VideoVizedar_BuildWeightLut(100, 300, 0, 0)[255], 254);
  // The onset is held at 254 and the knee at 256, so the last entry is halfway up.
  EXPECT_EQ(VideoVizedar_BuildWeightLut(100, 30000, 0.4f, 0.2f)[255], 127);
}

TEST(VideoWeights, StartAtFullStrengthButFadeInAfterASharpFrame) {
  const Plane8 map = Halves({40, 20}, 50, 200);
  // Exactly twice the map, one column more than that, and smaller than the map.
  for (Size halfSize : {Size{80, 40}, Size{81, 40}, Size{20, 10}}) {
    BlurWeights weights;
    TestPlane half(halfSize);
    const auto next = [&] {
      weights.Compute(map, {50, 150, 0}, 100, RenderSettings{}, half);
      EXPECT_EQ(half.at(2, 5), 0);
      return half.at(halfSize.width - 1, halfSize.height - 1);
    };
    EXPECT_EQ(next(), 255);
    // A cleared history is a frame of zeros to blend with, unlike the missing one of a new object,
    // which lets the first weights through unblended.
    weights.ClearHistory(map.size());
    EXPECT_EQ(next(), 76);  // 38 of 128 parts.
    // (255 x 38 + 76 x 90 + 64) / 128, rounded down.
    EXPECT_EQ(next(), 129);
    EXPECT_TRUE(half.PaddingIntact());
  }
}

// The weights of one frame as the rules give them, slowly: blur amounts, a 3 x 3 mean, the curve
// bent by the gamma table, a second mean, the blend with the frame before and the doubling.
Plane8 BoxMeanPlainly(const Plane8& src, int r) {
  const Size size = src.size();
  // The division is a multiplication by 2^22 / (2r + 1)^2, cut to an integer, with half of 2^22
  // added for rounding. For r = 1 that is 466033, and nine tens give 10.4999, so 10. An ordinary
  // division could differ in the last unit.
  const int64_t reciprocal = 4194304 / Square(2 * r + 1);
  Plane8 dst(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      int64_t sum = 0;
      for (int wy = y - r; wy <= y + r; ++wy) {
        for (int wx = x - r; wx <= x + r; ++wx) {
          // Coordinates past the edge repeat the edge pixel, so the divisor is the same
          // everywhere.
          sum += src.at(std::clamp(wx, 0, size.width - 1), std::clamp(wy, 0, size.height - 1));
        }
      }
      dst.at(x, y) = static_cast<uint8_t>((sum * reciprocal + 2097152) >> 22);
    }
  }
  return dst;
}

std::array<int, 256> CurvePlainly(int level, int maxBlur, float headroom, float onset) {
  std::array<int, 256> lut{};
  const int m = std::max(maxBlur, 1);
  // Levels 0 to 100 give tops of 64 to 255.
  const int top = level * 191 / 100 + 64;
  const int lo = static_cast<int>(static_cast<float>(m) * onset);
  // At most 254, so that entry c + 1, read below, is still in the table.
  const int c = std::min(lo, 254);
  const int hi = std::min(m - static_cast<int>(static_cast<float>(m) * headroom), 256);
  const int s = lo >= 1 ? std::max(c, 1) : 0;
  int k = s;
  // With the knee at or before the start there is no climb, and the top begins at s. Inside the
  // branch hi is greater than c, so the division is defined.
  if (s < hi) {
    for (int j = s; j < hi; ++j) lut[j] = (j - c) * top / (hi - c);
    k = hi;
  }
  for (int j = k; j <= 255; ++j) lut[j] = top;
  // Read before the loop replaces the entries up to c, so that the lower line meets the climb
  // without a jump.
  const int v = lut[c + 1];
  for (int j = 0; j <= c; ++j) lut[j] = j * v / (c + 1);
  return lut;
}

// A null history stands for a first frame, which is not blended. Otherwise it must have the map's
// size, and it is replaced by the new weights for the next call.
Plane8 WeightsPlainly(const Plane8& map, const FocusSpans& spans, int level,
                      const RenderSettings& settings, Plane8* history) {
  const Size size = map.size();
  const int fc = spans.focus, u = spans.spanUp, d = spans.spanDown;
  // The gain counts sixteenths: a reach of 95 with gain 9 gives 95 x 9 / 16 = 53.
  const int cap = (std::max(u, d) * static_cast<int>(settings.blurGain)) >> 4;
  Plane8 blur(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int v = map.at(x, y);
      int out = std::min(fc - v, cap);
      if (v > fc) {
        // A factor of 128 means one. The limit of 255 keeps the stretch under double, and a reach
        // of 0 is divided as 1.
        const int f = std::min(255, d * 128 / std::max(u, 1));
        out = std::max(u, 1) >= d ? v - fc : std::min(255, ((v - fc) * f + 64) >> 7);
      }
      blur.at(x, y) = static_cast<uint8_t>(out);
    }
  }
  const std::array<int, 256> curve =
      CurvePlainly(level, spans.maxBlur(), settings.headroomFactor, settings.onsetFactor);
  Plane8 weights = BoxMeanPlainly(blur, 1);
  // The curve and the gamma table are not linear, so they must stay between the two means;
  // averaging first or last would give other weights.
  for (uint8_t& w : weights.pixels()) w = settings.gammaLut[curve[w]];
  weights = BoxMeanPlainly(weights, settings.smoothRadius);
  if (history != nullptr) {
    // The product is cut, not rounded: 0.6 x 128 = 76.8 becomes 76.
    const int q = static_cast<int>(settings.temporalWeight * 128);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        weights.at(x, y) =
            static_cast<uint8_t>((weights.at(x, y) * q + history->at(x, y) * (128 - q) + 64) >> 7);
      }
    }
  }
  Plane8 half(size * 2);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // The last column and row have no further neighbour and use themselves.
      const int x1 = std::min(x + 1, size.width - 1), y1 = std::min(y + 1, size.height - 1);
      const int a = weights.at(x, y), b = weights.at(x1, y), c = weights.at(x, y1),
                e = weights.at(x1, y1);
      // The old sample stays at the even position and the others are rounded means. Neighbours 10,
      // 20, 30 and 40 give 10, 15, 20 and 25.
      half.at(2 * x, 2 * y) = static_cast<uint8_t>(a);
      half.at(2 * x + 1, 2 * y) = static_cast<uint8_t>((a + b + 1) >> 1);
      half.at(2 * x, 2 * y + 1) = static_cast<uint8_t>((a + c + 1) >> 1);
      half.at(2 * x + 1, 2 * y + 1) = static_cast<uint8_t>((a + b + c + e + 2) >> 2);
    }
  }
  // The history keeps the blended weights at the map's size, not the doubled ones, and may take
  // them now that `half` is finished.
  if (history != nullptr) *history = std::move(weights);
  return half;
}

TEST(VideoWeights, FollowEachStageFromTheMapToHalfSize) {
  Plane8 map({30, 20});
  for (int y = 0; y < 20; ++y) {
    // The product term breaks up the smooth slope, so that a slip of one pixel shows. The largest
    // possible level is 40 + 145 + 22 = 207.
    for (int x = 0; x < 30; ++x) map.at(x, y) = static_cast<uint8_t>(40 + 5 * x + (x * y * 7) % 23);
  }
  RenderSettings family;
  ASSERT_EQ(VideoVizedar_SetGamma(family, 1), Status::kOk);
  ASSERT_EQ(VideoVizedar_SetLutFactors(family, 0.4f, 0.2f), Status::kOk);
  ASSERT_EQ(VideoVizedar_SetTemporalWeight(family, 0.6f), Status::kOk);
  VideoVizedar_SetBlurGain(family, 9);
  RenderSettings other;
  ASSERT_EQ(VideoVizedar_SetGamma(other, 0.7f), Status::kOk);
  ASSERT_EQ(VideoVizedar_SetSmoothRadius(other, 5), Status::kOk);
  const struct {
    FocusSpans spans;
    int level;
    // A temporary bound here by the braces of the table lives as long as the table.
    const RenderSettings& settings;
  } kCases[] = {{{100, 95, 60}, 80, family},
                {{100, 30, 60}, 37, family},
                {{120, 80, 80}, 100, RenderSettings{}},
                {{90, 20, 140}, 55, other}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    BlurWeights weights;
    // Makes the library's first frame blend with zeros, just as the reference does with its
    // zero-filled history.
    weights.ClearHistory(map.size());
    Plane8 history = Plane8::Filled(map.size(), 0);
    // More than one frame, so that an error in the stored history reaches the result.
    for (int frame = 0; frame < 3; ++frame) {
      TestPlane half(map.size() * 2);
      weights.Compute(map, c.spans, c.level, c.settings, half);
      EXPECT_TRUE(Near(AsMat(half.view()),
                       AsMat(WeightsPlainly(map, c.spans, c.level, c.settings, &history))))
          << frame;
    }
  }
}

// The rounded mean of each 2 x 2 block, channel by channel.
cv::Mat2b Halved(const cv::Mat2b& pairs) {
  cv::Mat2b half(pairs.rows / 2, pairs.cols / 2);
  half.forEach([&](cv::Vec2b& out, const int* at) {
    // OpenCV passes the position as row, then column.
    const int x = 2 * at[1], y = 2 * at[0];
    for (int c = 0; c < 2; ++c) {
      out[c] =
          (pairs(y, x)[c] + pairs(y, x + 1)[c] + pairs(y + 1, x)[c] + pairs(y + 1, x + 1)[c] + 2) >>
          2;
    }
  });
  return half;
}

// Pairs keep the frame's order. Those of a YV12 frame are picked, not averaged: every second sample
// of every second row, V first. Random planes, so that no sample stands in for its neighbour.
TEST(VideoBackground, ReducesTheChromaOfEveryFormat) {
  // The chroma is 23 x 13 pairs; halving it to 11 x 6 and then to 5 x 3 leaves out a last column
  // or row that has no partner.
  const Size size = {46, 26};
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_YV12}) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    const TestImage frame = TestImage::Random(format, size, 5);
    cv::Mat2b expected;
    if (format == TD_COLOR_FMT_YV12) {
      expected.create(size.height / 4, size.width / 4);
      expected.forEach([&](cv::Vec2b& out, const int* at) {
        out = {frame.plane(1).at(2 * at[1], 2 * at[0]), frame.plane(2).at(2 * at[1], 2 * at[0])};
      });
    } else {
      expected = Halved(AsMat(image::ChromaPairsOf(frame)));
    }
    WorkImage half(size / 2), quarter(size / 4);
    VideoVizedar_DownscaleInput(Component::kChroma, frame, half, quarter);
    EXPECT_TRUE(Near(AsMat(half.chroma), expected));
    EXPECT_TRUE(Near(AsMat(quarter.chroma), Halved(expected)));
  }
}

TEST(VideoBackground, EachModeIsItsSeparableFilter) {
  const cv::Mat1d three{1, 2, 1}, five{1, 4, 6, 4, 1};
  const struct {
    FilterMode mode;
    cv::Mat1d luma, chroma;
  } kCases[] = {{FilterMode::k5Taps, five, three},
                {FilterMode::k7Taps, cv::Mat1d{8, 28, 56, 72, 56, 28, 8}, three},
                {FilterMode::k9Taps, cv::Mat1d{4, 13, 30, 51, 60, 51, 30, 13, 4}, five}};
  const auto filtered = [](const cv::Mat& plane, const cv::Mat1d& taps) {
    cv::Mat result;
    // Brings the taps to a sum of 1, so a flat area keeps its level.
    const cv::Mat kernel = taps / cv::sum(taps)[0];
    // The reference stays in floating point, so the tolerance of 0.5 below is that of one rounding
    // to a byte.
    cv::sepFilter2D(plane, result, CV_64F, kernel, kernel, {-1, -1}, 0, cv::BORDER_REPLICATE);
    return result;
  };

  WorkImage quarter({45, 22}), blur({45, 22}), half({91, 45});
  test::FillRandom(quarter.luma, 1);
  test::FillRandom(quarter.chroma.view().As<uint8_t>(), 2);
  for (const auto& c : kCases) {
    for (Component component : {Component::kLuma, Component::kChroma}) {
      VideoVizedar_BlurBackground(component, c.mode, quarter, blur, half);
    }
    // The nine taps reach 4 columns to either side, which leaves columns 4 to 40 of the 45. The
    // rows are compared up to the edge.
    const cv::Range inner(4, 41);  // The wider filters have a border rule of their own.
    EXPECT_TRUE(Near(AsMat(blur.luma).colRange(inner),
                     filtered(AsMat(quarter.luma), c.luma).colRange(inner), 0.5));
    EXPECT_TRUE(Near(AsMat(blur.chroma), filtered(AsMat(quarter.chroma), c.chroma), 0.5));
  }
}

TEST(VideoOutput, LumaIsTheDoubledMixWithTheSharpBlocksPutBack) {
  for (const auto& [size, threshold] : {std::pair{Size{87, 35}, 50}, {{70, 44}, 0}, {{9, 9}, 50}}) {
    WorkImage sharp(size / 2), blurred(size / 2);
    for (WorkImage* half : {&sharp, &blurred}) {
      test::FillRandom(half->luma, half == &sharp ? 1 : 2);
      // Flat, as the comparison below looks at the luma alone.
      half->chroma.Fill({});
    }
    const auto weights = TestPlane<>::Random(size / 2, 3);
    const auto full = TestPlane<>::Random(size, 4);

    cv::Mat1b mixed(size.height / 2, size.width / 2), expected;
    mixed.forEach([&](uint8_t& out, const int* at) {
      const int x = at[1], y = at[0], w = weights.at(x, y);
      // The two parts sum to 255 but are divided by 256, so two equal levels of 200 give 199.
      out = (blurred.luma.at(x, y) * w + sharp.luma.at(x, y) * (255 - w) + 128) >> 8;
    });
    cv::resize(mixed, expected, {}, 2, 2, cv::INTER_LINEAR_EXACT);
    // An odd size has one column or row beyond the doubled halves, 87 = 2 x 43 + 1, and it repeats
    // the last one.
    cv::copyMakeBorder(expected, expected, 0, size.height % 2, 0, size.width % 2,
                       cv::BORDER_REPLICATE);
    // Even a threshold of 0 puts back the blocks of weights 0 and 1.
    const int limit = std::max(threshold, 1);
    expected.forEach([&](uint8_t& out, const int* at) {
      // In the width of 87, column 86 asks for weight column 43, though the last one is 42.
      if (weights.view().nearest(at[1] / 2, at[0] / 2) <= limit) out = full.at(at[1], at[0]);
    });

    const TestImage dst(TD_COLOR_FMT_NV21, size);
    OutputScratch scratch(size / 2);
    VideoVizedar_WriteOutput(test::SharedPool(), {sharp, blurred, weights, full, threshold}, dst,
                             scratch);
    EXPECT_TRUE(Near(AsMat(dst.luma()), expected)) << size.width;
  }
}

TEST(VideoRenderer, KeepsTheFocusAndTheColoursInEveryFormatInPlaceOrNot) {
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_YV12}) {
    // A multiple of 4, an even size that is none, and an odd one.
    for (Size size : {Size{192, 96}, Size{198, 102}, Size{199, 103}}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size.width);
      const TestImage frame =
          test::ToCameraFormat(test::MakeTexture(size, 1, {60, 110, 190}), format);
      const auto render = [&](const ImageRecord& src, const ImageRecord& dst) {
        // A new renderer for each picture has no weights from an earlier frame, so the in-place
        // result can be compared with the other.
        FrameRenderer(size).Render(test::SharedPool(), src, Halves(size / 4, 50, 200), {50, 150, 0},
                                   100, {}, dst);
      };
      const TestImage out(format, size);
      render(frame, out);
      EXPECT_TRUE(out.PaddingIntact());

      // The map changes level at column 96; the columns from 70 to 130 are left out, since the
      // smoothed weights run through middle values there.
      const Rect near = {0, 0, 70, size.height}, far = {130, 0, size.width, size.height};
      EXPECT_TRUE(Near(AsMat(out.luma().Crop(near)), AsMat(frame.luma().Crop(near))));
      EXPECT_LT(test::DetailOf(out.luma(), far), test::DetailOf(frame.luma(), far) / 20);
      // The blur must remove detail without changing the brightness.
      EXPECT_NEAR(test::MeanOf(out.luma(), far), test::MeanOf(frame.luma(), far), 1.5);
      const bool planar = format == TD_COLOR_FMT_YV12;
      for (int p = 1; p <= (planar ? 2 : 1); ++p) {
        const auto chroma = [&](const TestImage& i) {
          return planar ? AsMat(i.plane(p)) : AsMat(image::ChromaPairsOf(i));
        };
        EXPECT_TRUE(Near(chroma(out), chroma(frame), 22));
      }

      const auto inPlace = TestImage::CopyOf(frame);
      // Source and destination are the same image, so any input read after it was overwritten
      // would show.
      render(inPlace, inPlace);
      EXPECT_TRUE(Near(inPlace, out));
    }
  }
}

// The blocks restored are those of weights up to an eighth of the largest blur, and at most 50.
TEST(VideoRenderer, PutsTheSharpLumaBackWhereTheWeightIsAtMostAnEighthOfTheLargestBlur) {
  const Size size = {192, 96};
  const TestImage frame = test::ToCameraFormat(test::MakeTexture(size, 3), TD_COLOR_FMT_NV21);
  Plane8 map(size / 4);
  for (int y = 0; y < map.height(); ++y) {
    // Levels climb from 50 to 191 across 48 columns, so the blocks cover weights on both sides of
    // the threshold.
    for (int x = 0; x < map.width(); ++x) map.at(x, y) = static_cast<uint8_t>(50 + 3 * x);
  }
  const struct {
    FocusSpans spans;
    // An eighth of 150 is 18; an eighth of 480 would be 60 and is held at 50.
    int threshold;
  } kCases[] = {{{50, 150, 0}, 150 / 8}, {{50, 480, 0}, 50}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.threshold);
    const TestImage out(TD_COLOR_FMT_NV21, size);
    FrameRenderer(size).Render(test::SharedPool(), frame, map, c.spans, 100, {}, out);
    // No history, as the renderer is new and this is its first frame.
    const Plane8 weights = WeightsPlainly(map, c.spans, 100, RenderSettings{}, nullptr);
    int restored = 0, lastFifth = 0, aboveButCopied = 0, above = 0;
    for (int y = 0; y < size.height; y += 2) {
      for (int x = 0; x < size.width; x += 2) {
        const Rect block = {x, y, x + 2, y + 2};
        const bool copied = Near(AsMat(out.luma().Crop(block)), AsMat(frame.luma().Crop(block)));
        const int weight = weights.at(x / 2, y / 2);
        if (weight <= c.threshold) {
          EXPECT_TRUE(copied) << x << ", " << y;
          ++restored;
          // Counts weights just under the threshold, 15 to 18 for 18, so that a lower limit in the
          // renderer would not go unnoticed.
          lastFifth += weight > c.threshold * 4 / 5;
        } else if (weight <= 2 * c.threshold) {
          // Blocks just above the threshold should be blurred, but a few may equal the frame by
          // chance, hence a share and not zero.
          ++above;
          aboveButCopied += copied;
        }
      }
    }
    // Without enough blocks of each kind the checks in the loop would prove little.
    EXPECT_GT(restored, 100);
    EXPECT_GT(lastFifth, 10);
    EXPECT_GT(above, 100);
    EXPECT_LT(aboveButCopied, above / 4);
  }
}

TEST(VideoDebugDrawing, PlacesInsetsBoxesAndMarks) {
  const TestImage frame(TD_COLOR_FMT_NV21, {1280, 400}, 0);
  FaceList faces;
  faces.Add({1, {100, 100, 200, 300}});
  DrawOverlay(frame, Plane8::Filled({40, 8}, 1), Plane8::Filled({40, 8}, 2), faces);
  DrawMarks(frame, true, true);

  const cv::Mat luma = AsMat(frame.luma()), chroma = AsMat(frame.plane(1));
  EXPECT_EQ(cv::boundingRect(luma == 1), cv::Rect(0, 0, 40, 8));
  // Columns 1239 to 1278: the right inset stops one column short of the frame's edge.
  EXPECT_EQ(cv::boundingRect(luma == 2), cv::Rect(1239, 0, 40, 8));
  // Two insets, 40 bytes wide, over the 8 / 2 = 4 chroma rows they cover.
  EXPECT_EQ(cv::countNonZero(chroma == 128), 2 * 40 * 4);
  EXPECT_EQ(cv::boundingRect(chroma.colRange(0, 1000) == 235), cv::Rect(51, 5, 199, 140));
  // The box adds two lines of 100 bytes, one byte of each pair, which is why its rectangle is 199
  // wide.
  EXPECT_EQ(cv::countNonZero(chroma == 235), 2 * 100 + 50 * 50);
  EXPECT_EQ(cv::boundingRect(chroma == 15), cv::Rect(1230, 26, 49, 50));
}

TEST(VideoDebugDrawing, StaysInsideASmallFrame) {
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_YV12}) {
    const TestImage frame(format, {12, 10});
    FaceList faces;
    // Boxes as high as the frame alternate with boxes one row high.
    for (int code = 0; code <= 4; ++code) faces.Add({code, {0, 0, 12, code % 2 ? 1 : 10}});
    DrawOverlay(frame, Ramp({12, 10}), Ramp({12, 10}), faces);
    DrawMarks(frame, true, true);
    // The right inset would start at column 12 - 1 - 12 = -1, so its column 1 lands on column 0
    // and covers the left inset: 1 + 90 = 91.
    EXPECT_EQ(frame.luma().at(0, 9), 91);
    EXPECT_TRUE(frame.PaddingIntact());
  }
}

}  // namespace
}  // namespace nimbrel::video

#include <numeric>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"
#include "video/background.h"
#include "video/blur_weights.h"
#include "video/debug_drawing.h"
#include "video/depth_map.h"
#include "video/frame_renderer.h"
#include "video/output.h"
#include "video/up_scale.h"

namespace nimbrel::video {
namespace {

using image::AsMat;
using test::Near;
using test::TestImage;
using test::TestPlane;
using testing::ElementsAre;

std::vector<int> RowOf(ConstView8 plane, int y) {
  return {plane.row(y).begin(), plane.row(y).end()};
}

// Level x + 10 y.
Plane8 Ramp(Size size) {
  Plane8 ramp(size);
  for (int y = 0; y < size.height; ++y) std::iota(ramp.row(y).begin(), ramp.row(y).end(), 10 * y);
  return ramp;
}

// `left` in the left half and `right` in the right one.
Plane8 Halves(Size size, uint8_t left, uint8_t right) {
  Plane8 plane = Plane8::Filled(size, right);
  Fill(plane.view().Crop({0, 0, size.width / 2, size.height}), left);
  return plane;
}

TEST(VideoSettings, RefuseValuesOutOfRangeAndKeepTheOldOnes) {
  RenderSettings settings;
  for (Status status :
       {VideoVizedar_SetGamma(settings, 2.6f), VideoVizedar_SetGamma(settings, NAN),
        VideoVizedar_SetLutFactors(settings, 0.1f, -0.1f),
        VideoVizedar_SetLutFactors(settings, 0.6f, 0.1f),
        VideoVizedar_SetTemporalWeight(settings, 0), VideoVizedar_SetSmoothRadius(settings, 6),
        VideoVizedar_SetFilterMode(settings, 3), VideoVizedar_SetStrength(settings, 101)}) {
    EXPECT_EQ(status, Status::kInvalidArgument);
  }
  EXPECT_EQ(settings.gammaLut[64], 32);
  EXPECT_EQ(settings.headroomFactor, 1.f / 6);

  EXPECT_EQ(VideoVizedar_SetGamma(settings, 0.1f), Status::kOk);
  EXPECT_EQ(settings.gammaLut[255], 255);
  EXPECT_EQ(VideoVizedar_SetGamma(settings, 1), Status::kOk);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(settings.gammaLut[i], i);
}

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
}

TEST(VideoFocus, ReadsAMedianOrTheNearestLevelAndStaysOnTheMap) {
  const Plane8 map = Ramp({10, 8});
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {19, 13}, 4), 35);
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {4, 0}, 4), 12) << "the mean of 11 and 12, rounded up";
  // A point that rounds to just past the map keeps those columns and rows of its window that lie
  // on it: one past the last column, the 10 levels of columns 8 and 9 give (38 + 39 + 1) / 2.
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {37, 13}, 4), 38) << "on the last column";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {39, 13}, 4), 39) << "one past it";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {43, 13}, 4), 39) << "two past it: column 9 alone";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {19, 30}, 4), 70) << "one below the map";
  EXPECT_EQ(VideoVizedar_FocusFromPoint(map, {39, 31}, 4), 74) << "past the corner";

  const Size frame = {40, 32};
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {11, 14, 40, 32}), 43);
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {20, 20, 21, 21}), 44);
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {0, 8, 1, 20}), 20);
  EXPECT_EQ(VideoVizedar_FocusFromRect(map, frame, {50, 0, INT32_MAX, 20}), 255);
}

TEST(VideoWeights, BlurIsCappedInFrontAndStretchedBehindADeepForeground) {
  std::array<uint8_t, 4> levels = {60, 90, 110, 140};
  Plane8 blur({4, 1});
  VideoVizedar_BuildBlurMap(View8::Packed(levels.data(), {4, 1}), blur, {100, 10, 40}, 12);
  EXPECT_THAT(RowOf(blur, 0), ElementsAre(30, 10, 20, 80));
  VideoVizedar_BuildBlurMap(View8::Packed(levels.data(), {4, 1}), blur, {100, 40, 10}, 12);
  EXPECT_THAT(RowOf(blur, 0), ElementsAre(30, 10, 10, 40));

  const FocusSpans spans = SpansAround(0, {{}, {100, 150}, 200});
  EXPECT_THAT((std::array{spans.focus, spans.spanUp, spans.spanDown}), ElementsAre(100, 200, 0));
}

TEST(VideoWeights, TheCurveClimbsFromTheOnsetToTheKnee) {
  const auto curve = VideoVizedar_BuildWeightLut(100, 100, 0.4f, 0.2f);
  EXPECT_THAT(
      (std::array{curve[0], curve[20], curve[21], curve[40], curve[59], curve[60], curve[255]}),
      ElementsAre(0, 5, 6, 127, 248, 255, 255));
  EXPECT_EQ(VideoVizedar_BuildWeightLut(0, 100, 0.4f, 0.2f)[255], 64);
  EXPECT_EQ(VideoVizedar_BuildWeightLut(100, 300, 0, 0)[255], 254);
  EXPECT_EQ(VideoVizedar_BuildWeightLut(100, 30000, 0.4f, 0.2f)[255], 127);
}

TEST(VideoWeights, StartAtFullStrengthButFadeInAfterASharpFrame) {
  const Plane8 map = Halves({40, 20}, 50, 200);
  for (Size halfSize : {Size{80, 40}, Size{81, 40}, Size{20, 10}}) {
    BlurWeights weights;
    TestPlane half(halfSize);
    const auto next = [&] {
      weights.Compute(map, {50, 150, 0}, 100, RenderSettings{}, half);
      EXPECT_EQ(half.at(2, 5), 0);
      return half.at(halfSize.width - 1, halfSize.height - 1);
    };
    EXPECT_EQ(next(), 255);
    weights.ClearHistory(map.size());
    EXPECT_EQ(next(), 76);  // 38 of 128 parts.
    EXPECT_EQ(next(), 129);
    EXPECT_TRUE(half.PaddingIntact());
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
    const cv::Mat kernel = taps / cv::sum(taps)[0];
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
    const cv::Range inner(4, 41);  // The wider filters have a border rule of their own.
    EXPECT_TRUE(Near(AsMat(blur.luma).colRange(inner),
                     filtered(AsMat(quarter.luma), c.luma).colRange(inner), 0.5));
    EXPECT_TRUE(Near(AsMat(blur.chroma), filtered(AsMat(quarter.chroma), c.chroma), 0.5));
  }
}

TEST(VideoOutput, DoublingKeepsTheSourceSamplesAndRepeatsTheLastOnes) {
  const std::array<uint8_t, 4> samples = {10, 21, 30, 40};
  TestPlane doubled({5, 4});
  VideoVizedar_UpScale2x(ConstView8::Packed(samples.data(), {2, 2}), doubled);
  EXPECT_THAT(RowOf(doubled, 0), ElementsAre(10, 16, 21, 21, 21));
  EXPECT_THAT(RowOf(doubled, 1), ElementsAre(20, 25, 31, 31, 31));
  EXPECT_THAT(RowOf(doubled, 3), ElementsAre(30, 35, 40, 40, 40));
}

TEST(VideoOutput, LumaIsTheDoubledMixWithTheSharpBlocksPutBack) {
  for (const auto& [size, threshold] : {std::pair{Size{87, 35}, 50}, {{70, 44}, 0}, {{9, 9}, 50}}) {
    WorkImage sharp(size / 2), blurred(size / 2);
    for (WorkImage* half : {&sharp, &blurred}) {
      test::FillRandom(half->luma, half == &sharp ? 1 : 2);
      half->chroma.Fill({});
    }
    const auto weights = TestPlane<>::Random(size / 2, 3);
    const auto full = TestPlane<>::Random(size, 4);

    cv::Mat1b mixed(size.height / 2, size.width / 2), expected;
    mixed.forEach([&](uint8_t& out, const int* at) {
      const int x = at[1], y = at[0], w = weights.at(x, y);
      out = (blurred.luma.at(x, y) * w + sharp.luma.at(x, y) * (255 - w) + 128) >> 8;
    });
    cv::resize(mixed, expected, {}, 2, 2, cv::INTER_LINEAR_EXACT);
    cv::copyMakeBorder(expected, expected, 0, size.height % 2, 0, size.width % 2,
                       cv::BORDER_REPLICATE);
    const int limit = std::max(threshold, 1);
    expected.forEach([&](uint8_t& out, const int* at) {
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
    for (Size size : {Size{192, 96}, Size{198, 102}, Size{199, 103}}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size.width);
      const TestImage frame =
          test::ToCameraFormat(test::MakeTexture(size, 1, {60, 110, 190}), format);
      const auto render = [&](const ImageRecord& src, const ImageRecord& dst) {
        FrameRenderer(size).Render(test::SharedPool(), src, Halves(size / 4, 50, 200), {50, 150, 0},
                                   100, {}, dst);
      };
      const TestImage out(format, size);
      render(frame, out);
      EXPECT_TRUE(out.PaddingIntact());

      const Rect near = {0, 0, 70, size.height}, far = {130, 0, size.width, size.height};
      EXPECT_TRUE(Near(AsMat(out.luma().Crop(near)), AsMat(frame.luma().Crop(near))));
      EXPECT_LT(test::DetailOf(out.luma(), far), test::DetailOf(frame.luma(), far) / 20);
      EXPECT_NEAR(test::MeanOf(out.luma(), far), test::MeanOf(frame.luma(), far), 1.5);
      const bool planar = format == TD_COLOR_FMT_YV12;
      for (int p = 1; p <= (planar ? 2 : 1); ++p) {
        const auto chroma = [&](const TestImage& i) {
          return planar ? AsMat(i.plane(p)) : AsMat(image::ChromaPairsOf(i));
        };
        EXPECT_TRUE(Near(chroma(out), chroma(frame), 22));
      }

      const auto inPlace = TestImage::CopyOf(frame);
      render(inPlace, inPlace);
      EXPECT_TRUE(Near(inPlace, out));
    }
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
  EXPECT_EQ(cv::boundingRect(luma == 2), cv::Rect(1239, 0, 40, 8));
  EXPECT_EQ(cv::countNonZero(chroma == 128), 2 * 40 * 4);
  EXPECT_EQ(cv::boundingRect(chroma.colRange(0, 1000) == 235), cv::Rect(51, 5, 199, 140));
  EXPECT_EQ(cv::countNonZero(chroma == 235), 2 * 100 + 50 * 50);
  EXPECT_EQ(cv::boundingRect(chroma == 15), cv::Rect(1230, 26, 49, 50));
}

TEST(VideoDebugDrawing, StaysInsideASmallFrame) {
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_YV12}) {
    const TestImage frame(format, {12, 10});
    FaceList faces;
    for (int code = 0; code <= 4; ++code) faces.Add({code, {0, 0, 12, code % 2 ? 1 : 10}});
    DrawOverlay(frame, Ramp({12, 10}), Ramp({12, 10}), faces);
    DrawMarks(frame, true, true);
    EXPECT_EQ(frame.luma().at(0, 9), 91);
    EXPECT_TRUE(frame.PaddingIntact());
  }
}

}  // namespace
}  // namespace nimbrel::video

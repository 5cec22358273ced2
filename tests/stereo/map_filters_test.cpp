// The filters that the depth engines run over their maps and guides.
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "runner/faults.h"
#include "stereo/imaging/area_scale.h"
#include "stereo/imaging/isqrt.h"
#include "stereo/imaging/levels.h"
#include "stereo/imaging/median.h"
#include "stereo/imaging/morphology.h"
#include "stereo/imaging/regions.h"
#include "stereo/imaging/smooth_interior.h"
#include "stereo/refine/bilateral_solve.h"
#include "stereo/refine/domain_transform.h"
#include "stereo/refine/fill_holes.h"
#include "stereo/refine/occlusion.h"
#include "stereo/refine/region_filter.h"
#include "stereo/refine/temporal_blend.h"
#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::Near;
using test::TestPlane;
using testing::ElementsAre;

Plane8 PlaneOf(int width, const std::vector<uint8_t>& values) {
  return Plane8::CopyOf(
      ConstView8::Packed(values.data(), {width, static_cast<int>(values.size()) / width}));
}

template <typename T>
std::vector<T> ValuesOf(const Plane<T>& plane) {
  return {plane.pixels().begin(), plane.pixels().end()};
}

TEST(DownScaleArea, AveragesTheSamplesOfEachFactor) {
  const auto grid = [](const std::vector<int>& steps) {
    std::vector<Point> samples;
    for (const int y : steps) {
      for (const int x : steps) samples.push_back({x, y});
    }
    return samples;
  };
  const std::pair<int, std::vector<Point>> cases[] = {
      {1, grid({0})},         {2, grid({0, 1})},
      {3, grid({0, 2})},      {4, {{1, 1}, {3, 1}, {0, 2}, {2, 2}}},
      {6, grid({0, 2, 4})},   {5, grid({0, 1, 2, 3, 4})},
      {7, grid({0, 2, 4, 6})}};
  for (const auto& [factor, samples] : cases) {
    for (const int channels : {1, 2, 3}) {
      const auto src = TestPlane<>::Random({83 * channels, 15});
      TestPlane<> dst({83 / factor * channels, 15 / factor});
      DownScale_Area(src, dst, factor, channels);
      cv::Mat1b expected(dst.mat().size());
      for (int y = 0; y < expected.rows; ++y) {
        for (int i = 0; i < expected.cols; ++i) {
          int sum = 0;
          for (const Point s : samples) {
            sum +=
                src.at((i / channels * factor + s.x) * channels + i % channels, y * factor + s.y);
          }
          expected(y, i) = sum * (4096 / samples.size()) >> 12;
        }
      }
      EXPECT_TRUE(Near(dst.mat(), expected)) << factor << " x " << channels;
      EXPECT_TRUE(dst.PaddingIntact());
    }
  }
}

TEST(DownScaleImage, MakesThreeBytesOfWhatItKnows) {
  struct Case {
    uint32_t format;
    Size size;
    std::vector<uint8_t> bytes;
    uint32_t result;
    Triple8 pixel;
  };
  const Case cases[] = {
      {TD_COLOR_FMT_GRAY, {2, 2}, {10, 20, 30, 43}, TD_COLOR_FMT_RGB24, {25, 25, 25}},
      {TD_COLOR_FMT_BGR24,
       {2, 2},
       {0, 1, 8, 0, 1, 8, 4, 1, 8, 4, 1, 8},
       TD_COLOR_FMT_BGR24,
       {2, 1, 8}},
      {TD_COLOR_FMT_NV21,
       {2, 2},
       {116, 116, 116, 116, 178, 128},
       TD_COLOR_FMT_BGR24,
       {116, 75, 196}},
      {TD_COLOR_FMT_NV12,
       {2, 2},
       {116, 116, 116, 116, 178, 128},
       TD_COLOR_FMT_BGR24,
       {217, 96, 116}},
      {TD_COLOR_FMT_NV21,
       {3, 3},
       {9, 9, 9, 9, 9, 9, 9, 9, 9, 255, 128},
       TD_COLOR_FMT_BGR24,
       {0, 0, 202}},
      {TD_COLOR_FMT_I420, {2, 2}, {1, 2, 3, 4, 5, 6}, 0, {7, 7, 7}}};
  for (Case c : cases) {
    const ImageRecord src{c.format, c.size.width, c.size.height, {c.bytes.data()}, {}};
    Triple8 pixel{7, 7, 7};
    ImageRecord dst{0, 1, 1, {pixel.data()}, {}};
    DownScale_Image(src, dst, 0);
    EXPECT_EQ(dst.format, 0u);
    DownScale_Image(src, dst, 2);
    EXPECT_EQ(dst.format, c.result);
    EXPECT_EQ(pixel, c.pixel) << c.format;
  }
}

TEST(MedianInPlace, FiltersTheInteriorAtAnyWidth) {
  for (const int window : {3, 5}) {
    for (const Size size : {Size{2, 9}, Size{9, 2}, Size{5, 5}, Size{17, 6}, Size{41, 7}}) {
      auto map = TestPlane<>::Random(size);
      cv::Mat expected = map.mat().clone();
      const cv::Rect inner(window / 2, window / 2, size.width - window + 1,
                           size.height - window + 1);
      if (!inner.empty()) {
        cv::Mat median;
        cv::medianBlur(expected, median, window);
        median(inner).copyTo(expected(inner));
      }
      Median_FilterInPlace(map, window);
      EXPECT_TRUE(Near(map.mat(), expected)) << window << ", " << size.width;
      EXPECT_TRUE(map.PaddingIntact());
    }
  }
}

TEST(SmoothInterior, IsTheTruncatedBinomialMean) {
  auto image = TestPlane<Triple8>::Random({21, 6});
  cv::Mat expected = image.mat().clone();
  cv::Mat mean;
  expected.convertTo(mean, CV_32F);
  cv::GaussianBlur(mean, mean, {3, 3}, 0);
  const cv::Rect inner(1, 1, 19, 4);
  mean(inner).convertTo(expected(inner), CV_8U, 1, -0.49);
  Smooth3x3_Interior(image.view().As<uint8_t>(), 3);
  EXPECT_TRUE(Near(image.mat(), expected));
}

TEST(MaskMorphology, AgreesWithOpenCv) {
  const auto mask = TestPlane<>::Random({37, 11});
  cv::Mat(mask.mat() > 70).copyTo(mask.mat());
  const std::pair<int, Plane8 (*)(ConstView8, ConstView8)> cases[] = {
      {cv::MORPH_ERODE, Morph_Erode},
      {cv::MORPH_DILATE, Morph_Dilate},
      {cv::MORPH_OPEN, Morph_Open},
      {cv::MORPH_CLOSE, Morph_Close}};
  for (const auto& [operation, routine] : cases) {
    for (const int side : {2, 3}) {
      const Plane8 element = Plane8::Filled({side, side}, kMaskSet);
      cv::Mat expected;
      cv::morphologyEx(mask.mat(), expected, operation, AsMat(element));
      EXPECT_TRUE(Near(AsMat(routine(mask, element)), expected)) << operation << ", " << side;
    }
  }
}

TEST(Levels, SpreadAndStretch) {
  Histogram histogram{};
  std::fill_n(histogram.begin() + 50, 100, 1);
  EXPECT_EQ(Histogram_Spread15(histogram, 100, 3), (134 - 65) / 3);
  EXPECT_EQ(Histogram_Spread15(histogram, 100, 0), 1);

  std::vector<uint8_t> pixels = {0, 1, 1, 200};
  Histogram_StretchLimited(pixels, 10, 110);
  EXPECT_THAT(pixels, ElementsAre(35, 37, 37, 87));
  Histogram_StretchLimited({}, 10, 110);
}

static_assert(Isqrt32(0) == 0 && Isqrt32(255) == 15 && Isqrt32(256) == 16 &&
              Isqrt32(UINT32_MAX) == 65535);

TEST(Regions, AreNumberedByTheirFirstPixel) {
  const Plane8 map = PlaneOf(4, {5, 1, 5, 1,  //
                                 5, 5, 5, 7,  //
                                 1, 1, 7, 1});
  Plane<int32_t> labels(map.size());
  EXPECT_EQ(LabelRegions(map, labels), 8);
  EXPECT_THAT(ValuesOf(labels), ElementsAre(1, 2, 1, 3, 1, 1, 1, 4, 5, 5, 6, 7));

  Plane8 stripes({kLastRegionLabel + 5, 1});
  std::iota(stripes.pixels().begin(), stripes.pixels().end(), 0);
  labels.Resize(stripes.size());
  EXPECT_EQ(LabelRegions(stripes, labels), kLastRegionLabel);
  EXPECT_EQ(labels.pixels().back(), kLastRegionLabel);
}

TEST(Regions, TheSixLargestSegmentsAreLabelledBySize) {
  auto picture = Plane<Triple8>::Filled({70, 6}, {});
  std::vector<int> middles;
  for (int stripe = 0, x = 0; stripe < 7; x += 4 + 2 * stripe++) {
    Fill(picture.view().Crop({x, 0, 70, 6}), {static_cast<uint8_t>(30 * stripe), 0, 0});
    middles.push_back(x + 2);
  }
  Plane8 labels(picture.size());
  EXPECT_EQ(Segment_LargestRegions(picture, labels, 1), 7);
  for (int& x : middles) x = labels.at(x, 3);
  EXPECT_THAT(middles, ElementsAre(0, 6, 5, 4, 3, 2, 1));
}

TEST(RegionFilter, ReplacesOnlyImplausibleRegions) {
  struct Case {
    const char* name;
    Rect area;
    int value;
    bool textured;
    int expected;
  };
  // The halves hold 20 and 40, and the second outweighs the first by two to one.
  const Case cases[] = {{"speck", {39, 10, 41, 12}, 30, true, 33},
                        {"island", {10, 10, 15, 15}, 30, true, 20},
                        {"flat patch", {38, 10, 42, 15}, 30, false, 33},
                        {"textured patch", {38, 10, 42, 15}, 30, true, 30},
                        {"large", {10, 10, 20, 20}, 54, false, 54},
                        {"near the top", {10, 10, 20, 20}, 55, false, 20},
                        {"near the bottom", {50, 10, 60, 20}, 9, false, 40}};
  for (const Case& c : cases) {
    Plane8 disparity = Plane8::Filled({80, 40}, 20);
    Plane8 confidence = Plane8::Filled(disparity.size(), 50);
    Fill(disparity.view().Crop({40, 0, 80, 40}), 40);
    Fill(confidence.view().Crop({40, 0, 80, 40}), 200);
    Plane8 expected = Plane8::CopyOf(disparity);
    Fill(disparity.view().Crop(c.area), c.value);
    Fill(expected.view().Crop(c.area), c.expected);
    Plane8 image = Plane8::Filled(disparity.size(), 100);
    if (c.textured) test::FillRandom(image, 1);

    Disparity_RegionFilter(image, disparity, confidence, 64);
    EXPECT_TRUE(Near(AsMat(disparity), AsMat(expected))) << c.name;
  }
}

// The mean of `values` around (x, y), weighted by the likeness of `guide` to `colour`.
double SimilarMean(ConstView8 values, ConstView<Triple8> guide, Triple8 colour, int64_t x,
                   int64_t y, int reach, int softness) {
  double sum = 0;
  double total = 0;
  for (int64_t j = y - reach; j <= y + reach; ++j) {
    for (int64_t i = x - reach; i <= x + reach; ++i) {
      if (i < 0 || j < 0 || i >= values.width || j >= values.height) continue;
      double distance = softness;
      for (int c = 0; c < 3; ++c) distance += std::abs(colour[c] - guide.at(i, j)[c]);
      sum += values.at(i, j) / distance;
      total += 1 / distance;
    }
  }
  return sum / total;
}

TEST(TemporalBlend, FollowsTheMotionAndKeepsWhatIsNew) {
  constexpr Size kSize = {53, 7};
  const auto guide = TestPlane<Triple8>::Random(kSize, 1);
  const auto previousGuide = TestPlane<Triple8>::Random(kSize, 2);
  const auto previous = TestPlane<>::Random(kSize, 3);
  const auto current = TestPlane<>::Random(kSize, 4);
  for (const Shift motion : {Shift{0, 0}, {2.7f, -1.9f}, {-20, 3}, {53, 0}, {0, -8}, {1e12f, 0}}) {
    auto map = TestPlane<>::CopyOf(current);
    Disparity_TemporalBlend(map, guide, previous, previousGuide, motion, 0.2f);
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const double mean = SimilarMean(previous, previousGuide, guide.at(x, y),
                                        x - int64_t(motion.x), y - int64_t(motion.y), 1, 15);
        const double own = current.at(x, y);
        ASSERT_NEAR(map.at(x, y), std::isnan(mean) ? own : 0.2 * own + 0.8 * mean, 0.501)
            << x << ", " << y << " after " << motion.x << ", " << motion.y;
      }
    }
    EXPECT_TRUE(map.PaddingIntact());
  }
}

TEST(JointFilter, WeightsBothMapsAlike) {
  constexpr Size kSize = {9, 8};
  const auto inGuide = TestPlane<Triple8>::Random(kSize, 1);
  const auto outGuide = TestPlane<Triple8>::Random(kSize, 2);
  const TestPlane<> in[] = {TestPlane<>::Random(kSize, 3), TestPlane<>::Random(kSize, 4)};
  TestPlane<> out[] = {TestPlane<>(kSize), TestPlane<>(kSize)};
  Disparity_JointFilter7x7(in[0], in[1], inGuide, out[0], out[1], outGuide);
  for (const int i : {0, 1}) {
    for (const Point p : {Point{0, 0}, Point{4, 4}, Point{8, 7}}) {
      EXPECT_NEAR(out[i].at(p.x, p.y),
                  SimilarMean(in[i], inGuide, outGuide.at(p.x, p.y), p.x, p.y, 3, 1), 0.501);
    }
  }
}

TEST(VerticalOcclusion, MarksWhatANearerPixelBelowHides) {
  const Plane8 disparity = PlaneOf(1, {10, 10, 10, 10, 15, 15, 0});
  const auto marked = [&](int step, int degree) {
    Plane8 mask = Plane8::Filled(disparity.size(), 1);
    Disparity_MarkOcclusionVertical(disparity, mask, step, degree);
    return ValuesOf(mask);
  };
  EXPECT_THAT(marked(2, 1), ElementsAre(1, 1, 0, 0, 1, 1, 1));
  EXPECT_THAT(marked(2, 2), testing::Each(1));
  EXPECT_THAT(marked(0, 3), testing::Each(1));
}

// One pass along the rows, by the definition; the result is transposed.
cv::Mat1i BoxedRows(const cv::Mat1i& values, const cv::Mat1b& guide, int factor, int radius) {
  cv::Mat1i result(values.cols, values.rows);
  for (int y = 0; y < values.rows; ++y) {
    std::vector<int> at(values.cols);
    for (int x = 1; x < values.cols; ++x) {
      at[x] = at[x - 1] + 1 + factor * std::abs(guide(y, x) - guide(y, x - 1));
    }
    for (int x = 0; x < values.cols; ++x) {
      const int begin = std::ranges::lower_bound(at, at[x] - radius) - at.begin();
      const int end = std::ranges::lower_bound(at, at[x] + radius) - at.begin();
      result(x, y) =
          32768 / (end - begin) * std::accumulate(values[y] + begin, values[y] + end, 0) >> 15;
    }
  }
  return result;
}

TEST(DomainTransform, MatchesItsDefinitionWithItsOwnOrAColourGuide) {
  auto map = TestPlane<>::Random({230, 9});
  cv::Mat(map.mat() / 64 + 100).copyTo(map.mat());
  map.mat().colRange(20, 230).rowRange(0, 4).setTo(160);
  const cv::Mat1b guide = map.mat().clone();
  cv::Mat1i expected = guide;
  for (const int radius : {93, 46}) {
    expected = BoxedRows(BoxedRows(expected, guide, 12, radius), guide.t(), 12, radius);
  }

  DisparitySmooth(map, {2, 60, 5});
  EXPECT_TRUE(Near(map.mat(), cv::Mat1b(expected)));
  EXPECT_TRUE(map.PaddingIntact());

  cv::Mat colours;
  cv::Mat pairs;
  cv::merge(std::vector<cv::Mat>{guide / 2, guide, guide * 0}, colours);
  cv::merge(std::vector<cv::Mat>{cv::Mat1w::zeros(guide.size()), cv::Mat1w(guide)}, pairs);
  DomainTransform_SmoothGuided(image::ViewOf<Triple8>(colours),
                               image::ViewOf<uint16_t>(pairs.reshape(1)), 2, {2, 60, 5});
  cv::extractChannel(pairs, pairs, 1);
  EXPECT_TRUE(Near(pairs, cv::Mat1w(expected)));
}

// Zeros are the holes.
std::vector<uint8_t> Filled(int width, const std::vector<uint8_t>& values,
                            OrientationClass orientation) {
  Plane8 map = PlaneOf(width, values);
  Plane8 mask(map.size());
  Plane8 distance(map.size());
  cv::Mat(AsMat(map) != 0).copyTo(AsMat(mask));
  Disparity_FillHoles(map, mask, distance, 255, orientation);
  EXPECT_TRUE(Near(AsMat(distance) == kUnfilled, AsMat(map) == 0));
  return ValuesOf(map);
}

TEST(FillHoles, ReachesOnlyTheBordersOfItsClass) {
  using enum OrientationClass;
  const std::vector<uint8_t> line = {0, 1, 0, 0, 0, 2, 0};
  const auto expected = [](uint8_t first, uint8_t last) {
    return ElementsAre(first, 1, 1, 2, 2, 2, last);
  };
  const struct {
    OrientationClass orientation;
    uint8_t top, bottom, left, right;
  } cases[] = {{kAllBorders, 1, 2, 1, 2}, {kNoBorder, 0, 0, 0, 0}, {kBodyBelow, 0, 2, 0, 0},
               {kBodyAbove, 1, 0, 0, 0},  {kBodyLeft, 0, 0, 1, 0}, {kBodyRight, 0, 0, 0, 2}};
  for (const auto& c : cases) {
    EXPECT_THAT(Filled(1, line, c.orientation), expected(c.top, c.bottom));
    EXPECT_THAT(Filled(7, line, c.orientation), expected(c.left, c.right));
  }

  std::vector<uint8_t> sparse(600);
  sparse[15] = sparse[46] = sparse[78] = 9;
  EXPECT_EQ(std::ranges::count(Filled(600, sparse, kShortReach), 9), 33);
  EXPECT_EQ(std::ranges::count(Filled(600, sparse, kAllBorders), 9), 600);
}

TEST(FillHoles, PrefersTheNearerOfRowAndColumnAndThenUsesFilledPixels) {
  EXPECT_THAT(Filled(4, {1, 2, 0, 3,  //
                         0, 0, 0, 0,  //
                         4, 0, 0, 5,  //
                         0, 0, 0, 0,  //
                         6, 7, 0, 8},
                     OrientationClass::kNoBorder),
              ElementsAre(1, 2, 3, 3,  //
                          4, 2, 5, 5,  //
                          4, 4, 5, 5,  //
                          6, 7, 8, 8,  //
                          6, 7, 8, 8));
}

TEST(MapFilters, LeaveTheMapAloneWhenAnyAllocationFails) {
  constexpr Size kSize = {40, 30};
  const auto guide = Plane<Triple8>::Filled(kSize, {});
  const auto confidence = Plane<float>::Filled(kSize, 0.5f);
  Plane8 input = Plane8::Filled(kSize, 20);
  Fill(input.view().Crop({4, 4, 7, 7}), 24);
  const std::function<void(View8)> filters[] = {
      [](View8 map) { Median_FilterInPlace(map, 3); },
      [](View8 map) { Median_FilterInPlace(map, 5); },
      [](View8 map) { Smooth3x3_Interior(map, 1); },
      [](View8 map) {
        DisparitySmooth(map, {2, 60, 5});
      },
      [&](View8 map) { Disparity_RegionFilter(input, map, input, 64); },
      [&](View8 map) { BilateralGrid_Solve(guide, map, confidence); }};
  for (const auto& filter : filters) {
    for (int n = 0;; ++n) {
      auto map = TestPlane<>::CopyOf(input);
      const test::FailNth failure(test::Resource::kPlatformMemory, n);
      filter(map);
      EXPECT_EQ(static_cast<bool>(Near(map.mat(), AsMat(input))), failure.struck())
          << "filter " << &filter - filters << ", allocation " << n;
      if (!failure.struck()) break;
    }
  }
}

}  // namespace
}  // namespace nimbrel::stereo

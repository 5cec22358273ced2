// Masks, blends, histograms, tone curves, fills and turns.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image/kernels/blend.h"
#include "image/kernels/flood_fill.h"
#include "image/kernels/masks.h"
#include "image/kernels/percentiles.h"
#include "image/kernels/rotate.h"
#include "image/kernels/tone_curve.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::image {
namespace {

using test::Near;
using test::SharedPool;
using test::TestPlane;

constexpr Size kSize{53, 37};

TEST(Masks, CompareStrictlyWithAnyThreshold) {
  const auto a = TestPlane<>::Random(kSize, 1);
  const auto b = TestPlane<>::Random(kSize, 2, 7);
  cv::Mat difference;
  cv::absdiff(a.mat(), b.mat(), difference);
  for (int threshold : {-5, 0, 1, 127, 200, 254, 255, 300}) {
    SCOPED_TRACE(threshold);
    TestPlane<> mask(kSize, 5);
    Mask_AboveThreshold(SharedPool(), 8, a, mask, threshold);
    EXPECT_TRUE(Near(mask.mat(), a.mat() > threshold));
    Mask_BelowThreshold(nullptr, 8, a, mask, threshold);
    EXPECT_TRUE(Near(mask.mat(), a.mat() < threshold));
    Mask_AbsDiffThreshold(SharedPool(), 8, a, b, mask, threshold);
    EXPECT_TRUE(Near(mask.mat(), difference > threshold));
    EXPECT_TRUE(mask.PaddingIntact());
  }
  auto inPlace = a;
  Mask_NonZero(SharedPool(), 8, inPlace);
  EXPECT_TRUE(Near(inPlace.mat(), a.mat() != 0));
}

int Blended(int a, int b, int w) { return (a * (255 - w) + b * w + 128) >> 8; }

TEST(Blend, WorksInPlaceWithEachPlanesOwnPitch) {
  const auto a = TestPlane<>::Random(kSize, 1, 0);
  const auto b = TestPlane<>::Random(kSize, 2, 4);
  const auto chromaA = TestPlane<Pair8>::Random(kSize / 2, 3, 0);
  const auto chromaB = TestPlane<Pair8>::Random(kSize / 2, 4, 6);
  const auto weight = TestPlane<>::Random(kSize, 5, 9);
  auto luma = a;
  auto chroma = chromaB;
  Blend_WeightMap(SharedPool(), 8, luma, b, weight, luma);
  Blend_WeightMapVU(SharedPool(), 8, chromaA, chroma, weight, chroma);

  for (int y = 0; y < kSize.height - 1; ++y) {
    for (int x = 0; x < kSize.width - 1; ++x) {
      ASSERT_EQ(luma.at(x, y), Blended(a.at(x, y), b.at(x, y), weight.at(x, y)));
      const auto sample = [&](const TestPlane<Pair8>& p) { return p.at(x / 2, y / 2)[x % 2]; };
      ASSERT_EQ(sample(chroma),
                Blended(sample(chromaA), sample(chromaB), weight.at(x & ~1, y & ~1)));
    }
  }
  EXPECT_TRUE(chroma.PaddingIntact());
}

TEST(Percentiles, TrimEverySecondPixelOfEverySecondRow) {
  // The 200 counted pixels hold 20 to 219; the others, and the odd last row and column, 0.
  Plane8 plane = Plane8::Filled({41, 21}, 0);
  for (int i = 0; i < 200; ++i) plane.at(i % 20 * 2, i / 20 * 2) = 20 + i;
  EXPECT_EQ(Histogram_Percentiles(plane, 0), (LevelRange{20, 219}));
  EXPECT_EQ(Histogram_Percentiles(plane, 23), (LevelRange{25, 214}));
  EXPECT_EQ(Histogram_Percentiles(plane, 300), (LevelRange{40, 199}));
  EXPECT_EQ(Histogram_Percentiles(plane.view().CropRows(0, 1), 20), (LevelRange{255, 0}));
}

TEST(ToneCurve, LogCurveBrightensUpToItsScale) {
  const ToneCurve curve = ToneCurve_BuildLog(1.6, 224);
  EXPECT_EQ((std::array<int, 5>{curve[0], curve[1], curve[112], curve[224], curve[255]}),
            (std::array{1, 1, 142, 255, 255}));
  EXPECT_EQ(ToneCurve_BuildLog(1.0, 224)[77], 77);
}

TEST(ToneCurve, FitTakesTheFirstCurveThatReachesTheReference) {
  const struct {
    int reference, plane, expected;
  } cases[] = {
      {100, 104, 104},                  // Close enough.
      {100, 150, 101},                  // Gamma 1.75.
      {100, 50, 101},  {10, 200, 148},  // The strongest curves fall short.
      {250, 20, 82},
  };
  for (const auto& c : cases) {
    Plane8 plane = Plane8::Filled({970, 20}, c.plane);
    ToneCurve_Fit(Plane8::Filled({64, 48}, c.reference), plane);
    EXPECT_NEAR(plane.at(969, 19), c.expected, c.plane == c.expected ? 0 : 2) << c.plane;
  }
}

void ExpectFillLikeOpenCV(const TestPlane<>& picture, Point seed, Connectivity connectivity) {
  cv::Mat expected = picture.mat().clone();
  cv::Rect box;
  const int area = cv::floodFill(expected, {seed.x, seed.y}, 128, &box, 0, 0,
                                 connectivity == Connectivity::kEight ? 8 : 4);
  const cv::Mat aux1 = TestPlane<>::Random(picture.view().size(), 8).mat() > 100;
  const cv::Mat aux2 = TestPlane<>::Random(picture.view().size(), 9).mat() > 200;

  auto filled = picture;
  FloodFillRing ring;
  const FloodFillRegion region = FloodFill_CountTwo(
      filled, ViewOf<uint8_t>(aux1), ViewOf<uint8_t>(aux2), seed, 128, connectivity, ring);
  EXPECT_TRUE(Near(filled.mat(), expected));
  EXPECT_TRUE(filled.PaddingIntact());
  EXPECT_EQ(region.area, area);
  EXPECT_EQ(region.bounds, Rect::At({box.x, box.y}, {box.width, box.height}));
  EXPECT_EQ(region.counts, (std::array{cv::countNonZero(aux1 & (expected == 128)),
                                       cv::countNonZero(aux2 & (expected == 128))}));
}

TEST(FloodFill, MatchesOpenCVOnMazesAndOpenGround) {
  for (int walls : {3, 80, 130}) {
    auto picture = TestPlane<>::Random(kSize, walls);
    cv::threshold(picture.mat(), picture.mat(), walls, 255, cv::THRESH_BINARY);
    for (Point seed : {Point{0, 0}, {52, 36}, {25, 18}, {52, 3}}) {
      ExpectFillLikeOpenCV(picture, seed, Connectivity::kFour);
      ExpectFillLikeOpenCV(picture, seed, Connectivity::kEight);
    }
  }
}

TEST(FloodFill, FinishesACombWithMoreTeethThanItsRingHolds) {
  TestPlane<> comb({1201, 7});
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 1201; ++x) comb.at(x, y) = y == 3 || x % 2 == 0 ? 255 : 0;
  }
  ExpectFillLikeOpenCV(comb, {600, 0}, Connectivity::kFour);
}

TEST(FloodFill, RefusesSeedsOutsideOrAlreadyPainted) {
  TestPlane<> plane({4, 3});
  FloodFillRing ring;
  const auto fill = [&](Point seed, uint8_t value) {
    return FloodFill_Scanline(plane, seed, value, Connectivity::kEight, ring).status;
  };
  for (Point seed : {Point{-1, 0}, {4, 0}, {0, -1}, {0, 3}}) {
    EXPECT_EQ(fill(seed, 1), Status::kInvalidArgument);
  }
  EXPECT_EQ(fill({1, 1}, test::kUnwritten), Status::kInvalidArgument);
  EXPECT_TRUE(plane.Untouched());
}

template <typename T>
void ExpectTurnsLikeOpenCV() {
  for (Size size : {kSize, {32, 16}, {1, 1}}) {
    const auto src = TestPlane<T>::Random(size);
    for (int degree : {90, 180, 270}) {
      TestPlane<T> dst(TurnedSize(size, degree), 5);
      EXPECT_EQ(Rotate_Pixels(src, dst.view(), degree), Status::kOk);
      EXPECT_TRUE(Near(dst.mat(), test::Turned(src.mat(), degree))) << sizeof(T) << ' ' << degree;
      EXPECT_TRUE(dst.PaddingIntact());
    }
    TestPlane<T> dst(size);
    EXPECT_EQ(Rotate_Pixels(src, dst.view(), 0), Status::kUnsupported);
    EXPECT_TRUE(dst.Untouched());
  }
}

TEST(Rotate, TurnsPaddedPlanesOfEveryPixelSize) {
  ExpectTurnsLikeOpenCV<uint8_t>();
  ExpectTurnsLikeOpenCV<Pair8>();
  ExpectTurnsLikeOpenCV<Triple8>();
}

}  // namespace
}  // namespace nimbrel::image

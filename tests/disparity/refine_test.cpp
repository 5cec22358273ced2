#include "disparity/refine/refine.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "disparity/refine/domain_transform.h"
#include "disparity/refine/hole_fill.h"
#include "disparity/refine/regions.h"
#include "runner/faults.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using image::AsMat;
using image::ViewOf;
using test::Near;
using test::SharedPool;
using test::TestPlane;

// One pass along the rows, with every window searched for afresh. Returns it transposed.
cv::Mat1b PlainBoxPass(const cv::Mat1b& guide, const cv::Mat1b& src, int stretch, int radius) {
  cv::Mat1b out(src.cols, src.rows);
  for (int y = 0; y < src.rows; ++y) {
    std::vector<int> at(src.cols);
    for (int x = 1; x < src.cols; ++x) {
      at[x] = at[x - 1] + 1 + stretch * std::abs(guide(y, x) - guide(y, x - 1));
    }
    for (int x = 0; x < src.cols; ++x) {
      const int first = std::ranges::lower_bound(at, at[x] - radius) - at.begin();
      const int n = std::ranges::lower_bound(at, at[x] + radius) - at.begin() - first;
      const int sum = std::accumulate(&src(y, first), &src(y, first) + n, 0);
      out(x, y) = n > 100 ? (sum + n / 2) / n : 32768 / n * sum >> 15;
    }
  }
  return out;
}

TEST(DomainTransform, MatchesPlainWindows) {
  const struct {
    Size size;
    int contrast;
    DomainTransformSettings settings;
    std::vector<int> radii;
  } cases[] = {{{90, 37}, 20, {}, {28}},
               {{900, 3}, 255, {}, {28}},  // The coordinates pass 65535.
               {{150, 40}, 1, {2, 60, 60}, {93, 46}},
               {{1, 1}, 255, {}, {28}}};
  for (const auto& c : cases) {
    auto picture = TestPlane<>::Random(c.size);
    picture.mat().convertTo(picture.mat(), -1, c.contrast / 255.0, 255 - c.contrast);
    const int stretch = c.settings.sigmaS / c.settings.sigmaR;
    const cv::Mat1b guide = picture.mat().clone();
    cv::Mat1b expected = guide;
    for (int radius : c.radii) {
      expected =
          PlainBoxPass(guide.t(), PlainBoxPass(guide, expected, stretch, radius), stretch, radius);
    }
    ASSERT_EQ(DomainTransform_Filter(SharedPool(), picture, c.settings), Status::kOk);
    EXPECT_TRUE(Near(picture.mat(), expected)) << c.size.width;
    EXPECT_TRUE(picture.PaddingIntact());
  }
}

TEST(DomainTransform, RefusesAFractionalRatio) {
  TestPlane<> picture({9, 9});
  for (float sigmaR : {6.0F, 0.0F}) {
    EXPECT_EQ(DomainTransform_Filter(nullptr, picture, {1, 16, sigmaR}), Status::kInvalidArgument);
  }
  EXPECT_TRUE(picture.Untouched());
}

TEST(Quantize, CutsTheRangeIntoEqualBins) {
  const cv::Mat1b values = (cv::Mat1b(1, 8) << 0, 10, 29, 30, 49, 50, 70, 90);
  Plane8 labels({8, 1});
  Disparity_Quantize(nullptr, ViewOf<uint8_t>(values), labels, 10, 90, 4);
  EXPECT_TRUE(Near(AsMat(labels), (cv::Mat1b(1, 8) << 1, 1, 1, 2, 2, 3, 4, 4)));
  Disparity_Quantize(nullptr, ViewOf<uint8_t>(values), labels, 0, 90, 12);
  EXPECT_TRUE(Near(AsMat(labels), (cv::Mat1b(1, 8) << 1, 2, 3, 4, 5, 6, 8, 9)));
}

TEST(RegionCleanup, ErasesIslandsWithinTheLimitsAlsoAfterHundredsOfRegions) {
  constexpr Size kSize{120, 60};
  const cv::Rect tooSmall(2, 30, 5, 3), smallest(12, 30, 4, 4), largest(20, 30, 20, 20);
  const cv::Rect tooLarge(50, 30, 20, 20), inOneMap(80, 30, 6, 6);
  cv::Mat1b labelsA(kSize.height, kSize.width, 1);
  for (int i = 0; i < 600; ++i) labelsA(i / 60 * 2, i % 60 * 2) = 2;
  for (cv::Rect island : {tooSmall, smallest, largest, tooLarge}) labelsA(island) = 4;
  labelsA(tooLarge.br()) = 4;
  cv::Mat1b labelsB = labelsA.clone();
  labelsA(inOneMap) = 3;
  cv::Mat1b expected(kSize.height, kSize.width, 77);
  expected(smallest) = 0;
  expected(largest) = 0;

  Plane8 map = Plane8::Filled(kSize, 77);
  Plane8 copyOfA = Plane8::CopyOf(ViewOf<uint8_t>(labelsA));
  RegionCleanup_Pair(copyOfA, 4, ViewOf<uint8_t>(labelsB), 5, map, {16, 400});
  EXPECT_TRUE(Near(AsMat(map), expected));

  map.Fill(77);
  expected(inOneMap) = 0;
  RegionCleanup_Single(ViewOf<uint8_t>(labelsA), 4, map, {16, 400});
  EXPECT_TRUE(Near(AsMat(map), expected));
}

uint8_t PlainEstimate(const cv::Mat3b& guide, const cv::Mat1b& map, cv::Point hole, Size reach) {
  const cv::Vec3b colour = guide(hole);
  std::array<int, 2> sums{};  // Similar, then different.
  std::array<int, 2> counts{};
  for (int dy = -reach.height; dy <= reach.height; ++dy) {
    for (int dx = -reach.width; dx <= reach.width; ++dx) {
      const cv::Point p(cv::borderInterpolate(hole.x + dx, map.cols, cv::BORDER_REFLECT_101),
                        cv::borderInterpolate(hole.y + dy, map.rows, cv::BORDER_REFLECT_101));
      if (dx * dx + dy * dy > reach.width * reach.width || map(p) == 0) continue;
      bool different = false;
      for (int c = 0; c < 3; ++c) different |= std::abs(guide(p)[c] - colour[c]) >= 16;
      sums[different] += map(p);
      ++counts[different];
    }
  }
  const int brightest = std::max({colour[0], colour[1], colour[2]});
  if (brightest < 64 || brightest > 224) {
    return std::max(sums[0] / (counts[0] + 1), sums[1] / (counts[1] + 1));
  }
  return counts[0] >= 3 ? sums[0] / counts[0] : sums[1] / std::max(counts[1], 1);
}

TEST(HoleFill, MatchesBruteForce) {
  const struct {
    Size size, window;
  } cases[] = {{{141, 70}, {31, 31}}, {{70, 20}, {61, 49}}, {{70, 40}, {5, 9}}, {{4, 3}, {31, 31}}};
  for (const auto& c : cases) {
    // Grey ramps from dark to bright, under noise.
    auto guide = TestPlane<Triple8>::Random(c.size, 1);
    for (int x = 0; x < c.size.width; ++x) {
      guide.mat().col(x).convertTo(guide.mat().col(x), -1, 0.2, 220.0 * x / c.size.width);
    }
    auto map = TestPlane<>::Random(c.size, 2);
    map.mat().setTo(0, map.mat() < 12);
    map.mat()(cv::Rect(c.size.width / 3, 0, c.size.width / 6, c.size.height / 4 + 1)) = 0;

    const cv::Mat1b unfilled = map.mat().clone();
    const cv::Mat3b colours = guide.mat();
    cv::Mat1b expected = unfilled.clone();
    std::vector<cv::Point> holes;
    cv::findNonZero(unfilled == 0, holes);
    for (cv::Point hole : holes) {
      expected(hole) = PlainEstimate(colours, unfilled, hole, c.window / 2);
    }
    Disparity_HoleFill(SharedPool(), guide, map, c.window, 16);
    EXPECT_TRUE(Near(map.mat(), expected)) << c.window.width;
  }
}

TEST(HoleFill, RowGapsTakeTheValueToTheirLeft) {
  const cv::Mat1b map = (cv::Mat1b(2, 6) << 0, 0, 5, 0, 7, 0, 0, 0, 0, 0, 0, 0);
  Disparity_FillRowGaps(ViewOf<uint8_t>(map));
  EXPECT_TRUE(Near(map, (cv::Mat1b(2, 6) << 5, 5, 5, 5, 7, 7, 0, 0, 0, 0, 0, 0)));
}

// A red half at disparity 60 and a blue half at 180, with a wrong island in the red one.
struct TwoHalves {
  static constexpr Size kSize{96, 64};

  TwoHalves() {
    colours.colRange(48, 96) = cv::Vec3b(200, 60, 60);
    truth.colRange(48, 96) = 180;
    truth.copyTo(AsMat(map));
    Fill(map.view().Crop({30, 20, 44, 34}), 180);
  }

  cv::Mat3b colours = cv::Mat3b(kSize.height, kSize.width, cv::Vec3b(60, 60, 200));
  cv::Mat1b truth = cv::Mat1b(kSize.height, kSize.width, 60);
  Plane8 map{kSize};
  Plane<int32_t> confidence = Plane<int32_t>::Filled(kSize, 16384);
};

TEST(Refine, ReplacesAnIslandByColourOnlyWhenGivenAGuide) {
  TwoHalves scene;
  Fill(scene.map.view().Crop({10, 10, 14, 14}), 180);  // Within a 7 x 7 median's reach.
  ASSERT_EQ(Disparity_Refine(SharedPool(), nullptr, {}, scene.confidence, scene.map), Status::kOk);
  EXPECT_NEAR(scene.map.at(37, 27), 180, 2);
  EXPECT_NEAR(scene.map.at(12, 12), 60, 2);

  scene = {};
  // A hole beside the red half: only a window of 31 x 31 reaches the blue pixels around its middle.
  Fill(scene.map.view().Crop({48, 36, 72, 60}), 0);
  // 361 pixels, and apart from the blue half at four levels and at five, though not at three.
  Fill(scene.map.view().Crop({75, 5, 94, 24}), 145);
  ASSERT_EQ(Disparity_Refine(SharedPool(), nullptr, ViewOf<Triple8>(scene.colours),
                             scene.confidence, scene.map),
            Status::kOk);
  EXPECT_TRUE(Near(AsMat(scene.map), scene.truth, 2));
}

// Refines without a solver; with a guide only when `colours` is not empty.
cv::Mat1b Refined(const cv::Mat1b& map, const cv::Mat3b& colours = {}) {
  auto refined = TestPlane<>::CopyOf(ViewOf<uint8_t>(map));
  const auto confidence = Plane<int32_t>::Filled(refined.view().size(), 1);
  const ConstView<Triple8> guide =
      colours.empty() ? ConstView<Triple8>{} : ViewOf<Triple8>(colours);
  EXPECT_EQ(Disparity_Refine(SharedPool(), nullptr, guide, confidence, refined), Status::kOk);
  EXPECT_TRUE(refined.PaddingIntact());
  return refined.mat().clone();
}

// The bin of `value` when [low, high] is cut into `levels` equal bins, counted from 1.
int BinOf(int value, int low, int high, int levels) {
  for (int k = 0; k < levels - 1; ++k) {
    if (value < (high + (levels - 1) * low + k * (high - low)) / levels) return k + 1;
  }
  return levels;
}

TEST(Refine, ErasesAnIslandOnlyWhenFourAndFiveLevelsBothSetItApart) {
  // Strips at 40 and 160 fix the range. Bins start at 70, 100 and 130 with four levels, at 64, 88,
  // 112 and 136 with five, at 80 and 120 with three, and every 20 from 60 with six.
  constexpr int kLow = 40, kHigh = 160;
  const struct {
    int around, island;
  } cases[] = {
      {100, 128},  // Apart with five levels (and three), not with four.
      {66, 86},    // Apart with four levels (and six), not with five.
      {85, 105},   // Apart with four and with five, but not with three.
      {50, 150},   // Apart with any number.
  };
  for (const auto& c : cases) {
    cv::Mat1b map(48, 96, c.around);
    map.colRange(0, 12) = kLow;
    map.colRange(84, 96) = kHigh;
    // 64 pixels, beyond the reach of the hole filling from the strips.
    const cv::Rect island(44, 20, 8, 8);
    map(island) = c.island;
    const bool apart = BinOf(c.around, kLow, kHigh, 4) != BinOf(c.island, kLow, kHigh, 4) &&
                       BinOf(c.around, kLow, kHigh, 5) != BinOf(c.island, kLow, kHigh, 5);

    // Of one colour, so that an erased island is filled from all around it.
    const cv::Mat1b refined = Refined(map, cv::Mat3b(map.size(), cv::Vec3b::all(128)));
    EXPECT_NEAR(refined(23, 47), apart ? c.around : c.island, 2) << c.island;
  }
}

TEST(Refine, FillsHolesOnlyFromColoursWithinSixteenOfTheirOwn) {
  // Disparity 60 on the left and 180 on the right, with a grey hole across the seam. Each side
  // differs from the hole's colour by its own amount in one channel.
  const struct {
    int left, right;
    int filled;  // 0 when neither side is close enough.
  } cases[] = {{15, 17, 60}, {16, 15, 180}, {17, 16, 0}};
  for (const auto& c : cases) {
    cv::Mat1b map(48, 96, 60);
    map.colRange(48, 96) = 180;
    cv::Mat3b colours(48, 96, cv::Vec3b(128, 128, 128 + c.left));
    colours.colRange(48, 96) = cv::Vec3b(128, 128 - c.right, 128);
    const cv::Rect hole(40, 16, 16, 16);
    map(hole) = 0;
    colours(hole) = cv::Vec3b::all(128);

    const cv::Mat1b refined = Refined(map, colours);
    // Without a close side, the hole takes the mean of both, which depends on the position.
    const cv::Mat1b inside = refined(cv::Rect(43, 19, 10, 10));
    if (c.filled != 0) {
      EXPECT_TRUE(Near(inside, cv::Mat1b(inside.size(), c.filled), 2)) << c.left;
    } else {
      double lowest, highest;
      cv::minMaxLoc(inside, &lowest, &highest);
      EXPECT_GT(lowest, 62) << c.left;
      EXPECT_LT(highest, 178) << c.left;
    }
  }
}

TEST(Refine, TakesASevenWideMedian) {
  // A stripe outlasts a median of width k when more than half of each window lies on it.
  constexpr int kWidth = 7;
  for (int stripe : {3, 4}) {
    cv::Mat1b map(30, 40, 60);
    map.colRange(18, 18 + stripe) = 200;
    const bool kept = 2 * stripe > kWidth;
    const cv::Mat1b refined = Refined(map);
    EXPECT_NEAR(refined(15, 19), kept ? 200 : 60, 2) << stripe;
  }
}

TEST(Refine, SolvesWithTheConfidentPixelsAndReportsEveryFailedAllocation) {
  for (int n = 0;; ++n) {
    TwoHalves scene;
    Fill(scene.map.view().CropRows(0, 40), 250);
    Fill(scene.confidence.view().CropRows(0, 40), 1);
    const test::TestImage picture = test::ToCameraFormat(scene.colours);

    const test::FailNth fault(test::Resource::kPlatformMemory, n);
    const Status status = CatchAll([&] {
      const SolverPtr solver =
          BilateralSolver_Create(SharedPool(), picture.luma(), image::ChromaPairsOf(picture));
      return Disparity_Refine(SharedPool(), solver.get(), ViewOf<Triple8>(scene.colours),
                              scene.confidence, scene.map);
    });
    ASSERT_EQ(status, fault.struck() ? Status::kNoMemory : Status::kOk) << n;
    if (fault.struck()) continue;
    EXPECT_TRUE(Near(AsMat(scene.map), scene.truth, 4));
    break;
  }
}

TEST(Refine, SurvivesMapsSmallerThanItsWindows) {
  for (Size size : {Size{2, 2}, {40, 2}, {2, 40}}) {
    const auto guide = TestPlane<Triple8>::Random(size);
    auto map = TestPlane<>::Random(size);
    const SolverPtr solver =
        BilateralSolver_Create(SharedPool(), map, TestPlane<Pair8>::Random(size / 2));
    EXPECT_EQ(
        Disparity_Refine(SharedPool(), solver.get(), guide, Plane<int32_t>::Filled(size, 1), map),
        Status::kOk);
    EXPECT_TRUE(map.PaddingIntact());
  }
}

}  // namespace
}  // namespace nimbrel::disparity

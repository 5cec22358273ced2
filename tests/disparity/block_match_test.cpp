/*
 * Checks block matching step by step on small hand-made maps, then as a whole on pictures with
 * known disparities. The steps run in this order: choose a search range, match, turn the raw
 * result into bytes, clean out rare values, and close short gaps around faces. A 0 in a byte map
 * means no match throughout. While rare values are cleaned a larger byte is nearer, but in the
 * finished map it is farther. Slow reference versions in this file recompute what the fast code
 * should give, and several tests run with and without a pool because the bands may change the
 * result.
 */
#include "disparity/matching/block_match.h"

#include <climits>
#include <random>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "disparity/matching/block_match_pass.h"
#include "disparity/matching/gap_fill.h"
#include "disparity/matching/match_stage.h"
#include "disparity/matching/rare_values.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using test::Near;
using test::TestPlane;
using testing::ElementsAre;

TEST(BlockMatch, ChoosesASearchThatCoversTheRange) {
  struct Case {
    DisparityRange range;
    int numDisparities, shift;
  };
  // The rows fit one rule. The shift is 15 - min, held to 0..60, and the count is max + shift + 9
  // rounded up to a multiple of 16, held to 32..128. For {-20, 30} that is a shift of 35 and 30 +
  // 35 + 9 = 74, so 80. The rows with INT_MIN and INT_MAX would overflow if the sums were done in
  // int before clamping.
  for (const Case& c : {Case{{-20, 30}, 80, 35},
                        {{20, 23}, 32, 0},
                        {{20, 24}, 48, 0},
                        {{14, 102}, 112, 1},
                        {{15, 104}, 128, 0},
                        {{-50, -45}, 32, 60},
                        {{INT_MIN, INT_MAX}, 128, 60},
                        {{INT_MAX, INT_MIN}, 32, 0}}) {
    const SearchRange search = SearchRangeFor(c.range);
    EXPECT_EQ(search.numDisparities, c.numDisparities) << c.range.max;
    EXPECT_EQ(search.shift, c.shift) << c.range.max;
  }
}

TEST(RareValues, AreJudgedByTheWeightOfTheirRun) {
  // Of 100,000 pixels, runs below 200 are emptied and runs below 1,000 marked.
  ValueHistogram histogram{};
  // Bin 0 counts the pixels without a match, so its 5 is neither emptied nor marked, however
  // small.
  histogram[0] = 5;
  // Neighbouring bins are judged by their sum: 100 + 99 = 199 is one short of 200, so both are
  // emptied, while 1 + 999 = 1,000 below is just enough to go unmarked.
  histogram[1] = 100, histogram[2] = 99;
  histogram[10] = 1, histogram[11] = 999;
  // 150 + 50 = 200 reaches the first limit exactly, so this run keeps its counts and is only
  // marked.
  histogram[128] = 150, histogram[129] = 50;
  histogram[200] = 999;
  histogram[255] = 3;
  ValueHistogram expected = histogram;
  expected[1] = expected[2] = expected[255] = 0;
  ValueMask marked{};
  for (int bin : {1, 2, 128, 129, 200, 255}) marked[bin] = true;

  EXPECT_EQ(BlockMatch_MarkRareRuns(histogram, 100'000, 128), marked);
  EXPECT_EQ(histogram, expected);
}

// Counts every window afresh.
void ReplaceSlowly(View8 map, const ValueHistogram& histogram, const ValueMask& rare) {
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      // A reference, so a replacement is written at once and counts in the windows of later
      // pixels. The result therefore depends on the reading order, which the fast version has to
      // share.
      uint8_t& value = map.at(x, y);
      if (histogram[value] == 0) value = 0;
      // The loop ends once the value is common, so the smallest window that offers a replacement
      // decides. A value still rare after the half width of 60 stays as it is.
      for (int w = 32; w <= 60 && rare[value]; w += 4) {
        const ConstView8 window = map.Crop(Rect{x - w, y - w, x + w, y + w}.ClippedTo(map.size()));
        std::array<int, 256> counts{};
        for (int row = 0; row < window.height; ++row) {
          for (uint8_t other : window.row(row)) counts[other] += other != 0;
        }
        int best = 0, before = 0;
        for (int bin = 1; bin < 256; ++bin) {
          // A tie keeps the lower bin, as only a greater count takes the lead. `before` is the
          // leader that `best` overtook, which need not be the runner-up: with counts 9, 12 and 10
          // for 20, 30 and 40, `best` is 30 and `before` is 20, although 40 is commoner.
          if (counts[bin] > counts[best]) before = std::exchange(best, bin);
        }
        if (best != 0 && !rare[best]) {
          value = best;
        } else if (before != 0 && !rare[before]) {
          value = before;
        }
      }
    }
  }
}

TEST(RareValues, AreErasedOrReplacedInReadingOrder) {
  // Sparse dots, so that single replacements tip the balance, and a stretch without common ones.
  auto map = TestPlane<>::Random({260, 90});
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 260; ++x) {
      const int draw = map.at(x, y);
      // Draws 0 to 5 become 10 to 60. From column 150 on odd draws are dropped, which leaves 10,
      // 30 and 50, exactly the values that the mask below calls rare.
      map.at(x, y) = draw < 6 && (x < 150 || draw % 2 == 0) ? 10 * (draw + 1) : 0;
    }
  }
  Fill(map.view().Crop({100, 40, 125, 44}), 50);
  ValueHistogram histogram;
  histogram.fill(1);
  // Here a count matters only by being zero or not. 30 is both rare and emptied, and erasing comes
  // first, so it becomes 0 and is not replaced.
  histogram[30] = 0;
  ValueMask rare{};
  rare[10] = rare[30] = rare[50] = true;

  const auto original = map;
  auto expected = map;
  ReplaceSlowly(expected, histogram, rare);
  Plane<int32_t> confidence = Plane<int32_t>::Filled({260, 90}, 9);
  BlockMatch_ReplaceRareValues(map, confidence, histogram, rare);
  EXPECT_TRUE(Near(map.mat(), expected.mat()));
  // Erasing a pixel clears its confidence, but replacing it does not. The original map is the
  // reference because pixels that were 0 from the start keep their 9.
  EXPECT_TRUE(Near(image::AsMat(confidence) == 0, original.mat() == 30));
}

TEST(BlockMatch, ConvertsToBytesAndCleansWithinBands) {
  const Size size = {96, 40};
  // Raw values are sixteenths of a pixel. 16 pixels out of 32 disparities give 16 * 255 / 32 =
  // 127.5, less shift - 1 = 9, which is stored as 119. In the same way 30 pixels give 239 - 9 =
  // 230.
  auto raw = Plane<int16_t>::Filled(size, 16 * 16);
  Fill(raw.view().CropRows(10, 20), -16);
  Fill(raw.view().Crop({50, 12, 60, 14}), 30 * 16);  // Rare, and alone in the second band.
  Fill(raw.view().Crop({50, 32, 60, 34}), 30 * 16);
  raw.at(70, 0) = 5 * 16;  // Rarer still.
  raw.at(71, 0) = 0;       // Below the shift.
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    TestPlane<> out(size);
    auto confidence = Plane<int32_t>::Filled(size, 9);
    BlockMatch_ConvertAndClean(pool, 4, raw, out, confidence, {.numDisparities = 32, .shift = 10});
    EXPECT_THAT((std::array{out.at(15, 0), out.at(16, 0), out.at(70, 0), out.at(71, 0)}),
                ElementsAre(0, 119, 0, 0));
    EXPECT_EQ(out.at(55, 33), 119);
    // With a pool the second band looks for replacements in its own ten rows, where 230 is the
    // only value, so it stays. Without one the window reaches the rows of 119 above and below.
    EXPECT_EQ(out.at(55, 13), pool ? 230 : 119);
    EXPECT_TRUE(Near(image::AsMat(confidence) == 0, out.mat() == 0));
  }
}

TEST(GapFill, ClosesShortGapsAtDepthEdgesWithTheFartherSide) {
  std::vector<uint8_t> row = {0, 40, 0, 0, 90, 0, 80, 0, 20, 0, 0, 0, 99, 0, 10};
  std::vector<int32_t> confidence = {0, 10, 0, 0, 1000, 0, 100, 0, 10, 0, 0, 0, 10, 0, 10};
  // The gap of two between 40 and 90 takes the larger byte, with about a third of that side's
  // confidence. The gap between 90 and 80 stays, as a step of 10 does not exceed jumpMin, and so
  // does the gap of three, as it must be shorter than gapMax. The gap at index 13 stays because
  // the last two columns are never closed.
  GapFill(View8::Packed(row.data(), {15, 1}),
          PlaneView<int32_t>::Packed(confidence.data(), {15, 1}), {.gapMax = 3, .jumpMin = 10});
  EXPECT_THAT(row, ElementsAre(0, 40, 90, 90, 90, 0, 80, 80, 20, 0, 0, 0, 99, 0, 10));
  EXPECT_THAT(confidence, ElementsAre(0, 10, 330, 330, 1000, 0, 100, 33, 10, 0, 0, 0, 10, 0, 10));
}

TEST(GapFill, TheRuleFollowsTheLargestDisparityAndTheStoredRange) {
  const struct {
    int hi, maxStored, minStored;
    GapRule rule;
  } cases[] = {
      {20, 200, 41, {24, 39}}, {7, 120, 120, {8, 0}}, {15, 255, 1, {18, 63}}, {0, 0, 0, {0, 0}}};
  // The rows fit gapMax = 1.2 * hi and jumpMin = a quarter of the stored range, both rounded down:
  // 7 gives 8.4, so 8, and 200 - 41 = 159 gives 39.75, so 39.
  for (const auto& c : cases) {
    const GapRule rule =
        BlockMatch_GapRule({.hi = c.hi, .maxStored = c.maxStored, .minStored = c.minStored});
    EXPECT_EQ(rule.gapMax, c.rule.gapMax) << c.hi;
    EXPECT_EQ(rule.jumpMin, c.rule.jumpMin) << c.hi;
  }
}

TEST(GapFill, CoversTheHeadAndTheShouldersOfEachOrientation) {
  const Size size = {200, 160};
  // The bounds of what `fill` closes, from two patterns that between them have a gap everywhere.
  const auto reach = [&](auto fill) {
    cv::Mat1b closed(image::ToCv(size), 0);
    for (int phase : {0, 1}) {
      Plane8 map(size);
      // Each gap is one pixel wide, between bytes 100 apart (100 and 200, or 50 and 150), so the
      // rule {5, 5} closes it wherever the fill goes. The width is a multiple of 4, which makes
      // the rows alike.
      for (int i = 0; i < size.area(); ++i) map.pixels()[i] = i % 2 == phase ? 0 : 50 + i % 4 * 50;
      auto confidence = Plane<int32_t>::Filled(size, 100);
      fill(map.view(), confidence.view());
      closed |= image::AsMat(confidence) != 100;
    }
    const cv::Rect box = cv::boundingRect(closed);
    // The fill needs a pixel to the left of a gap and leaves the last two columns alone, so the
    // area it worked on is one column wider on the left and two on the right than what it closed.
    return box.empty() ? Rect{} : Rect{box.x - 1, box.y, box.br().x + 2, box.br().y};
  };
  struct Case {
    Face face;
    Rect head, shoulders;
  };
  const Rect box = {80, 60, 120, 100};
  // For a 40 x 40 face with its crown up, the head adds 10 pixels at the sides and chin and 35
  // above the crown. The shoulders start at the chin, 40 pixels wider on both sides and 32 deep.
  // An unknown code gets 24 pixels all round, and its own box as the band. The last rows cover
  // clipping, a face too small for the head's region, and one outside the picture.
  for (const Case& c : {Case{{kCrownUp, box}, {70, 25, 130, 110}, {40, 100, 160, 132}},
                        {{kCrownLeft, box}, {45, 50, 130, 110}, {120, 20, 152, 140}},
                        {{kCrownRight, box}, {70, 50, 155, 110}, {40, 20, 72, 140}},
                        {{kCrownDown, box}, {70, 50, 130, 135}, {40, 20, 160, 52}},
                        {{9, box}, {56, 36, 144, 124}, box},
                        {{kCrownUp, {0, 0, 40, 40}}, {0, 0, 50, 50}, {0, 40, 80, 72}},
                        {{kCrownUp, {80, 60, 87, 67}}, {}, {73, 67, 94, 72}},
                        {{kCrownUp, {900, 900, 940, 940}}, {}, {}}}) {
    FaceList faces;
    faces.Add(c.face);
    EXPECT_EQ(c.head, reach([&](View8 map, PlaneView<int32_t> confidence) {
                BlockMatch_FillFaceRegions(test::SharedPool(), map, confidence, faces, {5, 5});
              }));
    EXPECT_EQ(c.shoulders, reach([&](View8 map, PlaneView<int32_t> confidence) {
                BlockMatch_FillOppositeBand(map, confidence, faces, {5, 5});
              }));
  }
}

// Rows alike, the right one the left moved `kDisparity` pixels. Around `kColumn` the left row
// repeats what lies `kLag` columns before it, so the candidate `kLag` pixels further costs what the
// differences between the pictures add up to in that earlier window. Those differences are of one
// grey level in the step between a pixel's neighbours, at `bestNoise` columns of the window and at
// `rivalNoise` of the earlier one.
struct RepeatingPair {
  static constexpr Size kSize{160, 16};
  static constexpr int kDisparity = 4, kLag = 16, kColumn = 80, kHalf = 7;

  RepeatingPair(int bestNoise, int rivalNoise) {
    std::vector<int> noise(kSize.width, 0);
    const auto spread = [&](int first, int count) {
      for (int k = 0; k < 2 * kHalf + 1; ++k) {
        // Spreads `count` ones evenly over the 15 columns: the running share (k + 1) * count / 15
        // steps up exactly `count` times. A count of 5 marks k = 2, 5, 8, 11 and 14.
        noise[first + k] = (k + 1) * count / 15 > k * count / 15;
      }
    };
    spread(kColumn - kHalf, bestNoise);
    spread(kColumn - kHalf - kLag, rivalNoise);

    // The steps between the neighbours of each pixel, which the prefilter sees fourfold.
    std::mt19937 random(5);
    std::vector<int> slope(kSize.width, 0), left(kSize.width, 128), right(kSize.width, 128);
    for (int x = 1; x + 1 < kSize.width; ++x) {
      if (std::abs(x - kColumn) <= kHalf) {
        slope[x] = slope[x - kLag];
      } else {
        // Far from every repetition elsewhere, and steering back towards mid-grey.
        do {
          // Steps of 2 to 7 become at most 28 after the fourfold prefilter, within its limit of
          // 31. Clipping would hide part of the noise and spoil the planned costs.
          const int size = 2 + static_cast<int>(random() % 6);
          const bool down = left[x - 1] > 170 || (left[x - 1] >= 86 && random() % 2 == 0);
          slope[x] = down ? -size : size;
        } while (x > kLag && std::abs(slope[x] - slope[x - kLag]) < 4);
      }
      left[x + 1] = left[x - 1] + slope[x];
    }
    right[0] = left[kDisparity];
    right[1] = left[kDisparity + 1];
    for (int x = 1; x + 1 < kSize.width; ++x) {
      const int from = std::min(x + kDisparity, kSize.width - 2);
      // Noise is looked up by the left picture's column and always makes the step smaller, so it
      // cannot push a value past the prefilter's limit. One noisy column costs 4 on each of the
      // window's 15 rows, 60 in all.
      right[x + 1] = right[x - 1] + slope[from] + (slope[from] > 0 ? -noise[from] : noise[from]);
    }
    for (int x = 0; x < kSize.width; ++x) {
      EXPECT_TRUE(left[x] >= 0 && left[x] <= 255 && right[x] >= 0 && right[x] <= 255) << x;
      pictures[0].col(x) = left[x];
      pictures[1].col(x) = right[x];
    }
  }

  std::array<cv::Mat1b, 2> pictures{cv::Mat1b(kSize.height, kSize.width),
                                    cv::Mat1b(kSize.height, kSize.width)};
};

// The summed differences of the prefiltered pictures in the 15 x 15 window at (x, y) for every
// candidate disparity below `count`.
std::vector<int> WindowCosts(const std::array<cv::Mat1b, 2>& pictures, int x, int y, int count) {
  std::array<cv::Mat1i, 2> filtered;
  for (int i = 0; i < 2; ++i) {
    cv::Mat1s slope;
    cv::Sobel(pictures[i], slope, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
    slope.convertTo(filtered[i], CV_32S);
    filtered[i] = cv::max(cv::min(filtered[i], 31), -31) + 31;
    // The border columns have no neighbour on one side, so they hold 31, the value of a zero
    // slope.
    filtered[i].col(0) = 31;
    filtered[i].col(pictures[i].cols - 1) = 31;
  }
  std::vector<int> costs(count, 0);
  for (int d = 0; d < count; ++d) {
    for (int dy = -7; dy <= 7; ++dy) {
      const int row = cv::borderInterpolate(y + dy, pictures[0].rows, cv::BORDER_REFLECT_101);
      for (int dx = -7; dx <= 7; ++dx) {
        // Rows are mirrored at the border but columns are not, so the caller must keep x - 7 -
        // (count - 1) at 0 or more and x + 7 inside the picture.
        costs[d] += std::abs(filtered[0](row, x + dx) - filtered[1](row, x + dx - d));
      }
    }
  }
  return costs;
}

TEST(BlockMatch, KeepsAMatchOnlyWhenEveryRivalCostsOverAQuarterMore) {
  // Each rival lies between a quarter and another margin, which would judge it the other way.
  const struct {
    int bestNoise, rivalNoise;
    bool kept;
    int otherPercent;
  } cases[] = {{4, 5, false, 20}, {10, 13, true, 31}};
  // At 60 per noisy column, 4 against 5 costs 240 against 300. A quarter more than 240 is exactly
  // 300, and a tie still counts as a rival, so the match is dropped. 10 against 13 costs 600
  // against 780, above the limit of 750, so it is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rivalNoise);
    const RepeatingPair pair(c.bestNoise, c.rivalNoise);
    // The search covers 32 disparities, with no shift.
    const std::vector<int> costs =
        WindowCosts(pair.pictures, RepeatingPair::kColumn, RepeatingPair::kSize.height / 2, 32);
    const int winner = std::ranges::min_element(costs) - costs.begin();
    ASSERT_EQ(winner, RepeatingPair::kDisparity);
    const auto rivalledWithin = [&](int percent) {
      bool rivalled = false;
      for (int d = 0; d < 32; ++d) {
        const int best = costs[winner];
        // The winner's direct neighbours do not count as rivals, since costs next to a minimum are
        // naturally close to it.
        rivalled |= std::abs(d - winner) > 1 && costs[d] <= best + best * percent / 100;
      }
      return rivalled;
    };
    // These two checks concern the pictures, not the matcher. They make sure that a matcher using
    // the other percentage would decide the opposite way, so the test can tell the margins apart.
    ASSERT_EQ(rivalledWithin(25), !c.kept);
    ASSERT_EQ(rivalledWithin(c.otherPercent), c.kept);

    BlockMatchSummary summary;
    BlockMatchWorkspace workspace;
    ASSERT_EQ(
        BlockMatch_Pass(test::SharedPool(), image::ViewOf<uint8_t>(pair.pictures[0]),
                        image::ViewOf<uint8_t>(pair.pictures[1]), {15, 20}, summary, workspace),
        Status::kOk);
    ASSERT_EQ(summary.shift, 0);
    const cv::Mat1b column = image::AsMat(workspace.disparity).col(RepeatingPair::kColumn);
    EXPECT_EQ(cv::countNonZero(column), c.kept ? column.rows : 0);
  }
}

struct Shot {
  Shot(ParallelEngine* pool, const cv::Mat& left, const cv::Mat& right, DisparityRange range,
       const geometry::Mat3d& homography = geometry::Mat3_Identity<double>(),
       const FaceList& faces = {})
      : disparity({left.cols, left.rows}),
        unfilled({left.cols, left.rows}),
        confidence({left.cols, left.rows}) {
    // Sharing one workspace also checks that nothing left over from an earlier size or pool leaks
    // into a later result. It also means that shots must not be made on several threads at once.
    static BlockMatchWorkspace workspace;  // Serves every size and pool in turn.
    status =
        BlockMatch_Run(pool, image::ViewOf<uint8_t>(left), image::ViewOf<uint8_t>(right), faces,
                       range, homography, {disparity, confidence, unfilled}, summary, workspace);
  }

  double PixelsIn(Rect area) const {
    const cv::Mat bytes = image::AsMat(disparity.view().Crop(area));
    const double stored = cv::mean(bytes, bytes != 0)[0];
    // Undoes the storage formula, in which a larger byte is farther. With 48 disparities and a
    // shift of 14, a mean of 119 gives (255 - 119 + 13) * 48 / 255 = 28.05, less 14, so about 14
    // pixels. Zeros are left out of the mean because they are not disparities.
    return (255 - stored + summary.shift - 1) * summary.numDisparities / 255 - summary.shift;
  }

  TestPlane<> disparity, unfilled;
  TestPlane<int32_t> confidence;
  BlockMatchSummary summary;
  Status status;
};

TEST(BlockMatch, MeasuresALayeredSceneAndTakesItBackThroughTheHomography) {
  const Size size = {400, 200};
  const test::StereoScene scene = test::MakeLayeredScene(size);
  cv::Mat left, right;
  cv::cvtColor(scene.left, left, cv::COLOR_BGR2GRAY);
  cv::cvtColor(scene.right, right, cv::COLOR_BGR2GRAY);
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    const Shot shot(pool, left, right, {1, 14});
    ASSERT_EQ(shot.status, Status::kOk);
    for (Rect area : {test::SubjectArea(size), test::PanelArea(size), test::BackgroundArea(size)}) {
      EXPECT_NEAR(shot.PixelsIn(area), scene.disparity(area.top, area.left), 0.3);
    }
    EXPECT_NEAR(shot.summary.hi, 14, 1);
    EXPECT_NEAR(shot.summary.lo, 1, 1);
    EXPECT_EQ(shot.unfilled, shot.disparity);
    // In the finished result a pixel without a match has confidence 1, not 0, and the next check
    // makes sure that more than 1 appears only where there is a disparity.
    EXPECT_EQ(cv::countNonZero(shot.confidence.mat() < 1), 0);
    EXPECT_EQ(cv::countNonZero((shot.confidence.mat() > 1) & (shot.disparity.mat() == 0)), 0);
    EXPECT_GT(cv::countNonZero(shot.confidence.mat() == 16384), 0.8 * size.area());

    FaceList faces;
    faces.Add({kCrownUp, {120, 60, 280, 160}});
    // The matrix adds 6 to y, so row y of the result comes from row y + 6. The last six rows have
    // no source and stay empty, even though the band of the shoulders would reach them.
    const Shot moved(pool, left, right, {1, 14}, {{1, 0, 0, 0, 1, 6, 0, 0, 1}}, faces);
    EXPECT_TRUE(Near(moved.unfilled.mat().rowRange(0, 194), shot.disparity.mat().rowRange(6, 200)));
    EXPECT_EQ(cv::countNonZero(moved.disparity.mat().rowRange(194, 200)), 0);
    EXPECT_GT(cv::countNonZero(moved.disparity.mat()), cv::countNonZero(moved.unfilled.mat()));
    // Below the region of the head only the band of the shoulders is filled.
    const cv::Range shoulders(186, 194);
    EXPECT_GT(cv::countNonZero(moved.disparity.mat().rowRange(shoulders) !=
                               moved.unfilled.mat().rowRange(shoulders)),
              0);
  }
}

TEST(BlockMatch, ReportsNoRangeWhenNothingMatchesAndRefusesNarrowPictures) {
  const cv::Mat1b flat(30, 80, 100);
  const Shot empty(test::SharedPool(), flat, flat, {15, 20});
  EXPECT_EQ(empty.status, Status::kOk);
  EXPECT_THAT((std::array{empty.summary.hi, empty.summary.lo}), ElementsAre(0, 0));
  EXPECT_EQ(cv::countNonZero(empty.disparity.mat()), 0);

  // The first asks for 80 disparities in a picture 80 wide, the second shifts a picture 50 wide by
  // 60, and the third has a homography that is not a number. All three must be refused before any
  // output is written.
  for (const Shot& refused : {Shot(nullptr, flat, flat, {15, 60}),
                              Shot(nullptr, flat.colRange(0, 50), flat.colRange(0, 50), {-50, -45}),
                              Shot(nullptr, flat, flat, {15, 20}, {{NAN}})}) {
    EXPECT_EQ(refused.status, Status::kBadState);
    EXPECT_TRUE(refused.disparity.Untouched() && refused.confidence.Untouched());
  }
}

// A textured pair: a rectangle in the middle `nearer` pixels apart, the rest `farther`.
std::array<cv::Mat1b, 2> TwoPlanes(int farther, int nearer) {
  cv::Mat1b texture;
  cv::cvtColor(test::MakeTexture({260, 120}, 5), texture, cv::COLOR_BGR2GRAY);
  const cv::Mat1b left = texture.colRange(30, 230).clone();
  cv::Mat1b right(left.size());
  const cv::Rect rectangle(60, 30, 80, 60);
  for (int y = 0; y < right.rows; ++y) {
    for (int x = 0; x < right.cols; ++x) {
      const bool near = rectangle.contains({x + nearer, y});
      // The rectangle is given in the left picture, so column x of the right one is tested at x +
      // nearer. Testing it first lets the nearer plane cover the farther one where both would
      // land.
      right(y, x) = texture(y, 30 + (near ? x + nearer : std::min(x + farther, left.cols - 1)));
    }
  }
  return {left, right};
}

TEST(MatchStage, NeedsFourPixelsBetweenTheNearestAndTheFarthest) {
  // The pass finds the nearer disparity and one less than the farther.
  for (const auto& [farther, nearer, status] :
       {std::tuple{3, 5, Status::kBadState}, {3, 6, Status::kOk}}) {
    auto [left, right] = TwoPlanes(farther, nearer);
    TestPlane<> disparity({200, 120}), unfilled({200, 120});
    TestPlane<int32_t> confidence({200, 120});
    BlockMatchSummary summary;
    MatchWorkspace workspace;
    EXPECT_EQ(
        Disparity_MatchStage({test::SharedPool(), test::SharedPool()},
                             {image::ViewOf<uint8_t>(left), image::ViewOf<uint8_t>(right), 200}, {},
                             {disparity, confidence, unfilled}, summary, workspace),
        status)
        << nearer;
    // The summary is filled in even when the stage refuses the pair: 5 - 3 + 1 = 3 falls short of
    // four pixels, and 6 - 3 + 1 = 4 just reaches them.
    EXPECT_EQ(summary.hi - summary.lo, nearer - farther + 1);
  }
}

}  // namespace
}  // namespace nimbrel::disparity

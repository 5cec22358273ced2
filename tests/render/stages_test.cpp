#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "render/blur_rendering.h"
#include "render/face_masks.h"
#include "render/finish.h"
#include "render/highlights.h"
#include "render/layer_masks.h"
#include "render/levels.h"
#include "support/plain_kernels.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::render {
namespace {

using image::AsMat;
using test::SharedPool;
using testing::ElementsAre;

Plane8 Halves(int left, int right) {
  Plane8 map = Plane8::Filled({100, 80}, left);
  Fill(map.view().Crop({50, 0, 100, 80}), right);
  return map;
}

TEST(Levels, ANarrowBulkIsStretchedWithinTheRange) {
  // The two values of the map, and what they become.
  const int cases[][4] = {{100, 110, 99, 111},  {100, 140, 56, 184},  {10, 50, 0, 128},
                          {210, 250, 127, 255}, {100, 108, 100, 108}, {60, 188, 60, 188},
                          {77, 77, 77, 77}};
  for (const auto& [low, high, newLow, newHigh] : cases) {
    const image::ToneCurve table = Bokeh_DisparityLevels(Halves(low, high));
    EXPECT_EQ(table[low], newLow) << low << ".." << high;
    EXPECT_EQ(table[high], newHigh) << low << ".." << high;
    EXPECT_TRUE(std::ranges::is_sorted(table));
  }

  // Five per cent are cut off on either side at first, so 4.5 per cent at 112 do not widen a bulk
  // that already covers most of the range.
  Plane8 tail = Halves(100, 110);
  Fill(tail.view().Crop({50, 0, 95, 8}), 112);
  EXPECT_EQ(Bokeh_DisparityLevels(tail)[100], 99);
  EXPECT_EQ(Bokeh_DisparityLevels(tail)[110], 111);

  // Three per cent of far pixels are no outliers: the tails shrink until they are included.
  Plane8 map = Halves(100, 110);
  Fill(map.view().Crop({0, 0, 12, 20}), 240);
  EXPECT_EQ(Bokeh_DisparityLevels(map)[110], 110);
}

TEST(Levels, DepthNeedsASpreadOfFive) {
  EXPECT_TRUE(HasDepth(Halves(100, 105)));
  EXPECT_FALSE(HasDepth(Halves(100, 104)));
  // Only the outer two per cent on either side do not count: here 2.6 and 1.4 per cent.
  Plane8 few = Plane8::Filled({100, 80}, 100);
  Fill(few.view().Crop({0, 0, 26, 8}), 110);
  EXPECT_TRUE(HasDepth(few));
  Fill(few.view().Crop({0, 0, 26, 8}), 100);
  Fill(few.view().Crop({0, 0, 14, 8}), 110);
  EXPECT_FALSE(HasDepth(few));
  // Every second pixel of every second row is counted: 2000 here, so exactly 40 drop at either
  // end. Forty far samples leave the bulk flat, a forty-first is part of it.
  Fill(few.view().Crop({0, 0, 20, 8}), 110);
  EXPECT_FALSE(HasDepth(few));
  few.at(20, 0) = 110;
  EXPECT_TRUE(HasDepth(few));
  EXPECT_FALSE(HasDepth(Halves(0, 255).view().CropRows(0, 1)));
  EXPECT_FALSE(HasDepth({}));
}

TEST(Levels, TheFocusIsTheMedianOfItsWindow) {
  Plane8 map({10, 10});
  for (int i = 0; i < 100; ++i) map.pixels()[i] = i;
  map.at(5, 5) = 255;
  EXPECT_EQ(Bokeh_FocusDisparity(map, {5, 5}), 56);
  EXPECT_EQ(Bokeh_FocusDisparity(map, {0, 0}), 11);
  EXPECT_EQ(Bokeh_FocusDisparity(map, {1, 4}), 42);  // Between 41 and 42.
  EXPECT_EQ(Bokeh_FocusDisparity(map, {9, 9}), 88);
}

TEST(Levels, RulesTreatTheTwoSidesOfTheFocusDifferently) {
  const LevelRules rules = MakeLevelRules({0, 228}, 100, {}, false);
  EXPECT_EQ(rules.range.levelFull, 116);
  EXPECT_EQ(rules.range.levelStart, 9);
  EXPECT_THAT((std::array{rules.level[0], rules.level[100], rules.level[164], rules.level[228]}),
              ElementsAre(16, 1, 48, 126));
  EXPECT_THAT((std::array{rules.proximity[89], rules.proximity[90], rules.proximity[168]}),
              ElementsAre(127, 109, 0));
  EXPECT_THAT((std::array{rules.nearness[0], rules.nearness[100], rules.nearness[228]}),
              ElementsAre(27, 126, 1));
  EXPECT_EQ(rules.foregroundLimit, 46);
  EXPECT_EQ(MakeLevelRules({0, 228}, 100, {}, true).range.levelStart, 18);

  const BlurRange steep = MakeLevelRules({100, 105}, 105, {.levelGamma = 2.5f}, false).range;
  EXPECT_GT(steep.levelFull, steep.levelStart);
}

TEST(Levels, ASideFaceIsSmallAndOnTheSideOfItsCrown) {
  const auto test = [](Face face, Size map = {1000, 750}) {
    FaceList faces;
    faces.Add(face);
    return HasSideFace(faces, map);
  };
  EXPECT_TRUE(test({kCrownRight, {401, 0, 500, 99}}));
  EXPECT_TRUE(test({kCrownLeft, {500, 0, 599, 99}}));
  EXPECT_FALSE(test({kCrownRight, {400, 0, 500, 99}}));
  EXPECT_FALSE(test({kCrownUp, {500, 0, 599, 99}}));
  EXPECT_FALSE(test({kCrownRight, {500, 0, 700, 99}}));
  EXPECT_FALSE(test({kCrownRight, {401, 0, 500, 99}}, {1000, 1000}));
  EXPECT_FALSE(test({kCrownLeft, {INT32_MAX, 0, INT32_MIN, 99}}));
}

TEST(Highlights, OnlyNearlyWhiteCounts) {
  const image::ToneCurve dark = HighlightCurve(60, {2, 24});
  EXPECT_THAT(std::vector(dark.begin() + 250, dark.end()), ElementsAre(0, 0, 3, 8, 15, 24));
  EXPECT_GT(HighlightCurve(200, {2, 24})[248], 0);
  EXPECT_EQ(HighlightCurve(200, {0, 24}), image::ToneCurve{});

  EXPECT_THAT(
      (std::array{HighlightWeight(0, 0), HighlightWeight(0, 3), HighlightWeight(0, 128),
                  HighlightWeight(0, 255), HighlightWeight(18, 255), HighlightWeight(19, 255)}),
      ElementsAre(1, 2, 46, 90, 4, 1));
}

TEST(Highlights, TheCurveWidensWithTheMeanLuma) {
  for (const HighlightSettings settings : {HighlightSettings{2, 24}, {3, 64}, {5, 255}, {1, 7}}) {
    for (const int mean : {0, 60, 100, 101, 150, 200, 255}) {
      SCOPED_TRACE(testing::Message() << settings.highlightGain << " at " << mean);
      // The top `width` levels rise quadratically to the weight, in 32-bit integers.
      const float excess = static_cast<float>(std::max(mean, 100)) / 100 - 1;
      const int width = static_cast<int>(static_cast<float>(settings.highlightGain * 255) /
                                         (100 / (2 * excess + 1)));
      image::ToneCurve expected{};
      for (int i = 0; i < 256; ++i) {
        const int rise = std::max(i + width - 255, 0) * 16384;
        const int q = width == 0 ? 0 : (rise / width) >> 7;
        expected[i] = static_cast<uint8_t>((q * settings.highlightWeight * q) >> 14);
      }
      EXPECT_EQ(HighlightCurve(mean, settings), expected);
    }
  }
}

TEST(Highlights, RefinementKeepsSmallRoundLightsAlone) {
  Plane8 luma = Plane8::Filled({800, 500}, 40);  // Lights of under 72 pixels are small.
  Fill(luma.view().Crop(Rect::At({300, 300}, {40, 40})), 220);
  const Rect lights[] = {Rect::At({20, 20}, {4, 4}), Rect::At({50, 20}, {3, 3}),
                         Rect::At({80, 20}, {10, 2}), Rect::At({120, 20}, {9, 9}),
                         Rect::At({310, 310}, {4, 4})};
  for (const Rect& light : lights) Fill(luma.view().Crop(light), 255);

  Plane8 brightness(luma.size());
  Bokeh_BuildRegionMasks(SharedPool(), luma, brightness, {2, 24}, false);
  EXPECT_EQ(cv::countNonZero(AsMat(brightness)), 16 + 9 + 20 + 81 + 16);
  Bokeh_BuildRegionMasks(SharedPool(), luma, brightness, {2, 24}, true);
  EXPECT_EQ(cv::countNonZero(AsMat(brightness)), 16);
  EXPECT_EQ(brightness.at(20, 20), 24);
}

TEST(FaceMasks, TheRegionGrowsTowardsTheCrown) {
  const std::pair<int, Rect> cases[] = {{kCrownUp, {90, 69, 132, 146}},
                                        {kCrownLeft, {79, 85, 131, 147}},
                                        {kCrownRight, {90, 85, 142, 147}},
                                        {kCrownDown, {90, 85, 132, 162}},
                                        {-7, {90, 85, 132, 147}}};
  for (const auto& [code, grown] : cases) {
    EXPECT_EQ(Bokeh_FaceRegion({code, {100, 100, 121, 131}}, {300, 300}).grown, grown) << code;
  }
  const FaceRegion corner = Bokeh_FaceRegion({kCrownUp, {15, 5, 35, 25}}, {50, 100});
  EXPECT_EQ(corner.grown, (Rect{5, 0, 45, 35}));
  EXPECT_EQ(corner.outer, (Rect{0, 0, 50, 47}));
}

TEST(FaceMasks, CoveredAndTornPatchesAreLeftAlone) {
  for (const int side : {200, 400}) {  // The larger is tested in a smaller copy.
    Plane8 levels = Plane8::Filled({side, side}, 1);
    EXPECT_FALSE(Bokeh_FaceTestCoverage(SharedPool(), levels, 50));
    levels.Fill(100);
    for (int strip = 1; strip <= 4; ++strip) {
      Fill(levels.view().Crop(Rect::At({40 * strip, 20}, {10, 120})), 1);
      EXPECT_EQ(Bokeh_FaceTestFragments(SharedPool(), levels, 50), strip < 4);
    }
    EXPECT_TRUE(Bokeh_FaceTestCoverage(SharedPool(), levels, 50));
  }
}

TEST(FaceMasks, FragmentsCountFromJustOverTheirAreaAndLargePatchesShrinkFirst) {
  // Four strips of level 1 on 100, too thin to survive the opening, each a fragment of its own.
  struct Case {
    Size patch;
    Size strip;
    bool bump;  // One more pixel on the side of every strip.
    bool whole;
  };
  const Case cases[] = {
      // 300 pixels are not yet a fragment, 301 are.
      {{300, 200}, {3, 100}, false, true},
      {{300, 200}, {3, 100}, true, false},
      // A longer side of 350 is tested as it is: 360 pixels each.
      {{350, 200}, {4, 90}, false, false},
      {{200, 350}, {4, 90}, false, false},
      // From 351 on the patch shrinks to a longer side of 280, by 0.798: the strips become 3 or 4
      // pixels wide and at most 73 long, 292 pixels at most.
      {{351, 200}, {4, 90}, false, true},
      // 140 rows shrink to at least 110 and 3 columns, 330 pixels, still fragments; a patch shrunk
      // further, to 224, would leave at most 3 x 91.
      {{351, 200}, {4, 140}, false, false},
  };
  for (const auto& [patch, strip, bump, whole] : cases) {
    Plane8 levels = Plane8::Filled(patch, 100);
    for (int i = 0; i < 4; ++i) {
      const Point corner{20 + 45 * i, 30};
      Fill(levels.view().Crop(Rect::At(corner, strip)), 1);
      if (bump) levels.at(corner.x + strip.width, corner.y + 10) = 1;
    }
    EXPECT_EQ(Bokeh_FaceTestFragments(SharedPool(), levels, 50), whole)
        << patch.width << "x" << patch.height << " " << strip.width << "x" << strip.height << " "
        << bump;
  }
}

// A bright head on a dark ground, whose sharp levels reach three pixels too far.
struct HeadScene {
  Plane<Triple8> colour = Plane<Triple8>::Filled({160, 160}, {20, 60, 30});
  Plane8 levels = Plane8::Filled({160, 160}, 100);
  Plane8 mask{{160, 160}};

  HeadScene() {
    Fill(colour.view().Crop({55, 50, 105, 110}), {150, 170, 220});
    Fill(levels.view().Crop({52, 47, 108, 113}), 1);
  }

  Status Repair(std::initializer_list<Rect> boxes) {
    FaceList faces;
    for (const Rect& box : boxes) faces.Add({kCrownUp, box});
    return Bokeh_FaceMasks(SharedPool(), faces, colour, {7, 90}, 17, levels, mask);
  }
};

TEST(FaceMasks, TheMaskFollowsTheColourAndTheLevelsRise) {
  HeadScene scene;
  ASSERT_EQ(scene.Repair({{60, 65, 100, 105}}), Status::kOk);
  EXPECT_EQ(scene.mask.at(80, 80), 255);
  EXPECT_GT(scene.mask.at(56, 80), 220);
  EXPECT_LT(scene.mask.at(52, 80), 150);
  EXPECT_EQ(scene.mask.at(45, 80), 0);
  EXPECT_GT(scene.levels.at(53, 80), 60);
  EXPECT_EQ(scene.levels.at(80, 80), 1);
}

TEST(FaceMasks, ARepairedHeadTakesTheHighestLevelsAroundThenASoftening) {
  HeadScene scene;
  const cv::Mat1b original = AsMat(scene.levels).clone();
  ASSERT_EQ(scene.Repair({{60, 65, 100, 105}}), Status::kOk);

  // A face 40 x 40 whose crown is up: the head spans half a width to either side and a height
  // above, half a height below. Inside it each level is the 7 x 7 maximum of the head's own, then
  // the 7 x 7 mean; elsewhere the mean comes in at weight 0.
  const cv::Rect head(40, 25, 80, 100);
  cv::Mat1b raised = original.clone();
  test::PlainMax(original(head), 3).copyTo(raised(head));
  cv::Mat1b weight = cv::Mat1b::zeros(original.size());
  weight(head) = 255;
  EXPECT_TRUE(test::Near(AsMat(scene.levels),
                         test::PlainBlend(raised, test::PlainBoxMean(raised, 3), weight)));
}

TEST(FaceMasks, TheSharpLevelsOfAFaceEndThreeStepsAboveLevelStartOfAtLeastSixteen) {
  // A sharp head with four thin strips beside it on a ground of 200. With levels 7 to 90 in 16
  // steps the patch's own range, 30 to 180, would give more than 3 steps, so the sharp levels end
  // at 7 + 3 x 83 / 16 = 22.56: strips at 21 are sharp and tear the head apart, strips at 22 are
  // not. In 17 steps they end at 21.65. Fewer discs still count as 16 steps.
  const auto repaired = [](int discs, int stripLevel) {
    const Plane<Triple8> colour = Plane<Triple8>::Filled({200, 200}, {90, 110, 140});
    Plane8 levels = Plane8::Filled({200, 200}, 200);
    Fill(levels.view().Crop({80, 80, 120, 120}), 1);
    for (const int x : {52, 62, 130, 142})
      Fill(levels.view().Crop({x, 40, x + 4, 130}), stripLevel);
    Plane8 mask({200, 200});
    FaceList faces;
    faces.Add({kCrownUp, {80, 80, 120, 120}});
    EXPECT_EQ(Bokeh_FaceMasks(SharedPool(), faces, colour, {7, 90}, discs, levels, mask),
              Status::kOk);
    return cv::countNonZero(AsMat(mask)) > 0;
  };
  const std::tuple<int, int, bool> cases[] = {{15, 21, false}, {15, 22, true},  {1, 21, false},
                                              {1, 22, true},   {17, 20, false}, {17, 21, true}};
  for (const auto& [discs, stripLevel, expected] : cases) {
    EXPECT_EQ(repaired(discs, stripLevel), expected) << discs << " discs, strips at " << stripLevel;
  }
}

TEST(FaceMasks, TheMaskFadesFromAnEighthOfTheHighLevelsAndTakesANineSquareMedian) {
  // A sharp field of level 1 on a ground of 160, seen through a flat guide, so that the filtered
  // mask is 255 well inside it. The high levels are 160: the fade runs from 20 to 80, so level 30
  // keeps 255 - 10 x 255 / 60 = 213 of it, (213 x 255) >> 8 = 212, which the tone curve turns into
  // 240; level 1 keeps 254, which becomes 255. Levels are eroded by one pixel first.
  const Plane<Triple8> colour = Plane<Triple8>::Filled({200, 200}, {90, 110, 140});
  Plane8 levels = Plane8::Filled({200, 200}, 160);
  Fill(levels.view().Crop({60, 50, 140, 150}), 1);
  Fill(levels.view().Crop({90, 100, 110, 120}), 30);
  // Eroded, 5 x 5 and 7 x 7 pixels at level 30: fewer and more than half of the median's 81.
  Fill(levels.view().Crop({82, 72, 89, 79}), 30);
  Fill(levels.view().Crop({111, 71, 120, 80}), 30);
  Plane8 mask({200, 200});
  FaceList faces;
  faces.Add({kCrownUp, {70, 80, 130, 140}});
  ASSERT_EQ(Bokeh_FaceMasks(SharedPool(), faces, colour, {7, 250}, 16, levels, mask), Status::kOk);
  EXPECT_EQ(mask.at(75, 130), 255);
  EXPECT_EQ(mask.at(100, 110), 240);
  EXPECT_EQ(mask.at(85, 75), 255);
  EXPECT_EQ(mask.at(115, 75), 240);
}

TEST(FaceMasks, BlurredFacesAndWildBoxesChangeNothing) {
  HeadScene scene;
  ASSERT_EQ(scene.Repair({{5, 5, 40, 40},
                          {100, 105, 60, 65},
                          {80, 80, 81, 81},
                          {150, 150, INT32_MAX, INT32_MAX},
                          {INT32_MIN, INT32_MIN, -5, 80}}),
            Status::kOk);
  EXPECT_EQ(cv::countNonZero(AsMat(scene.mask)), 0);
  EXPECT_TRUE(test::Near(AsMat(scene.levels), AsMat(HeadScene().levels)));
  EXPECT_EQ(scene.Repair({{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}), Status::kOk);
}

TEST(BlurRendering, SeamsAreWhereLowLevelsJump) {
  const uint8_t lowest[] = {19, 20, 5, 5};
  const uint8_t highest[] = {200, 200, 15, 16};
  Plane8 mask({4, 1});
  Bokeh_SeamMask(nullptr, ConstView8::Packed(lowest, {4, 1}), ConstView8::Packed(highest, {4, 1}),
                 10, mask);
  EXPECT_THAT(mask.pixels(), ElementsAre(255, 0, 0, 255));
}

TEST(BlurRendering, TheSourceFadesOutUpToLevelStart) {
  constexpr uint8_t kExpected[] = {200, 200, 200, 160, 120, 80, 40, 40};  // By level.
  Plane8 levels({37, 8});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 37; ++x) levels.at(x, y) = x < 20 ? y : (x + y) % 8;
  }
  Plane8 luma = Plane8::Filled({74, 16}, 40);
  Bokeh_SharpBlend(SharedPool(), Plane8::Filled(luma.size(), 200), levels, 5, luma);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 74; ++x) ASSERT_EQ(luma.at(x, y), kExpected[levels.at(x / 2, y / 2)]);
  }
}

// A flat rendering of a noisy source, sharp in its upper half.
struct FinishScene {
  test::TestPlane<> source;
  Plane8 levels;
  Plane8 edges;

  explicit FinishScene(Size size = {200, 120})
      : source(test::TestPlane<>::Random(size)),
        levels(Plane8::Filled(size / 2, 50)),
        edges(Plane8::Filled(size / 2, 0)) {
    source.mat() &= 15;
    Fill(levels.view().CropRows(0, size.height / 4), 1);
  }

  // What is added to every pixel.
  cv::Mat1s Change(const FinishSettings& settings, ModeWord modeWord = ModeWord::kStandard) const {
    Plane8 luma = Plane8::Filled(source.view().size(), 128);
    Bokeh_Finish(SharedPool(), source, {levels, edges, 9}, luma, settings, modeWord);
    cv::Mat1s change;
    AsMat(luma).convertTo(change, CV_16S, 1, -128);
    return change;
  }
};

double Strength(const cv::Mat& change) { return cv::norm(change) / std::sqrt(change.total()); }

TEST(Finish, DetailReturnsSmallDeviationsToBlurredPixels) {
  const FinishScene scene;
  cv::Mat mean;
  cv::Mat expected;
  cv::blur(scene.source.mat(), mean, {5, 5}, {-1, -1}, cv::BORDER_REPLICATE);
  cv::subtract(scene.source.mat(), mean, expected, cv::noArray(), CV_16S);
  expected.setTo(0, cv::abs(expected) > 3);
  expected.rowRange(0, 60) = 0;
  EXPECT_TRUE(test::Near(scene.Change({.finishMode = FinishMode::kDetail}), expected));
}

TEST(Finish, GrainSamplesAreNormal) {
  const Buffer<uint8_t> samples = GrainSamples(3);
  std::vector<int> counts(10);
  for (int i = 0; i < 10; ++i) counts[i] = std::count(samples.begin(), samples.end(), 128 - i);
  EXPECT_THAT(counts, ElementsAre(298, 282, 239, 181, 123, 75, 41, 20, 9, 3));
  EXPECT_EQ(samples.size(), 2244U);
  for (const float sigma : {0.17f, 0.5f, 20.0f}) EXPECT_NEAR(GrainSamples(sigma).size(), 2250, 15);
}

TEST(Finish, ARowAsWideAsTheIndexTableDrawsFromItsStart) {
  // The first eight index values are 2052, 3757, 3046, 924, 3488, 2692, 4085 and 53; each picks
  // sample (int)(index * 2244 / 4096 + 0.5) of the rising samples for a deviation of 3.
  const Buffer<uint8_t> samples = GrainSamples(3);
  const Plane8 source = Plane8::Filled({8192, 2}, 77);
  Plane8 grain(source.size());
  Bokeh_GrainRows(source, samples, 0, {0, 2}, grain);
  for (const int y : {0, 1}) {
    EXPECT_THAT(std::vector(grain.row(y).begin(), grain.row(y).begin() + 8),
                ElementsAre(128, 132, 130, 126, 131, 129, 136, 121));
  }

  // With 2100 samples that are their own positions (modulo 256), the rounded positions show.
  std::vector<uint8_t> positions(2100);
  std::iota(positions.begin(), positions.end(), uint8_t{0});
  Bokeh_GrainRows(source, positions, 0, {0, 1}, grain);
  EXPECT_THAT(std::vector(grain.row(0).begin(), grain.row(0).begin() + 8),
              ElementsAre(28, 134, 26, 218, 252, 100, 46, 27));
}

TEST(Finish, GrainHasTheStrengthAndPlaceAskedFor) {
  const FinishScene scene;
  constexpr FinishMode kGrain = FinishMode::kGrain;
  const cv::Mat1s plain = scene.Change({.finishMode = kGrain});
  EXPECT_NEAR(Strength(plain), 3.0, 0.4);
  EXPECT_NEAR(cv::mean(plain)[0], 0, 0.7);
  EXPECT_TRUE(test::Near(scene.Change({.finishMode = kGrain}), plain));
  EXPECT_NEAR(Strength(scene.Change({.finishMode = kGrain}, ModeWord::kFine)), 4.3, 0.4);
  EXPECT_NEAR(Strength(scene.Change({.finishMode = kGrain, .grainSparsity = 0.75f})), 1.5, 0.3);
  // Neutral grain changes nothing, so nearly all pixels stay as they were.
  const cv::Mat1s sparse = scene.Change({.finishMode = kGrain, .grainSparsity = 0.999f});
  EXPECT_LT(cv::countNonZero(sparse), sparse.total() / 20);
  for (const int shape : {1, 2, 3}) {
    EXPECT_LT(Strength(scene.Change({.finishMode = kGrain, .grainShape = GrainShape{shape}})), 2.2);
  }
  EXPECT_TRUE(test::Near(scene.Change({.finishMode = kGrain, .grainShape = GrainShape{9}}), plain));

  cv::Mat1s blurredOnly = plain.clone();
  blurredOnly.rowRange(0, 60) = 0;
  EXPECT_TRUE(
      test::Near(scene.Change({.finishMode = kGrain, .grainEverywhere = false}), blurredOnly));

  const FinishScene widerThanTheTables({17000, 4});
  EXPECT_NEAR(Strength(widerThanTheTables.Change({.finishMode = kGrain})), 3.0, 0.4);
}

// Half-size grain brought to full size: even and odd columns are two textures of their own, each
// doubled by the two-tap phases (-93, 605 before and on a sample; 162, 350 on it and after), the
// rows beyond the grain being 128 and a texture's columns wrapping around.
int EnlargedGrain(ConstView8 grain, int x, int y) {
  const auto taps = [](int at) -> std::array<std::pair<int, int>, 2> {
    const int i = at / 2;
    return at % 2 == 0 ? std::array{std::pair{i - 1, -93}, std::pair{i, 605}}
                       : std::array{std::pair{i, 162}, std::pair{i + 1, 350}};
  };
  const int channel = x % 2;
  const int count = (grain.width - channel + 1) / 2;
  int64_t sum = 0;
  for (const auto& [row, rowTap] : taps(y)) {
    for (const auto& [column, columnTap] : taps(x / 2)) {
      const int sample = row < 0 || row >= grain.height
                             ? 128
                             : grain.at(2 * ((column + count) % count) + channel, row);
      sum += int64_t{rowTap} * columnTap * sample;
    }
  }
  return std::clamp(static_cast<int>(sum >> 18), 0, 255);
}

TEST(Finish, HalfSizeGrainIsEnlargedAsTwoTexturesWithNeutralRowsBeyond) {
  for (const Size size : {Size{11, 6}, Size{8, 2}}) {
    const auto grain = test::TestPlane<>::Random(size, 5);
    Plane8 enlarged(size * 2);
    Bokeh_GrainEnlarge(grain, enlarged, {0, enlarged.height()});
    for (int y = 0; y < enlarged.height(); ++y) {
      for (int x = 0; x < enlarged.width(); ++x) {
        ASSERT_EQ(enlarged.at(x, y), EnlargedGrain(grain, x, y)) << x << ", " << y;
      }
    }
  }

  // Columns of 0 and 255 stay apart; a plane of 200 is pulled towards 128 in its first and last
  // row.
  Plane8 stripes({6, 3});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) stripes.at(x, y) = x % 2 * 255;
  }
  Plane8 enlarged({12, 6});
  Bokeh_GrainEnlarge(stripes, enlarged, {0, 6});
  EXPECT_THAT(std::vector(enlarged.row(2).begin(), enlarged.row(2).begin() + 4),
              ElementsAre(0, 255, 0, 255));
  Bokeh_GrainEnlarge(Plane8::Filled({6, 3}, 200), enlarged, {0, 6});
  EXPECT_THAT(
      (std::array{enlarged.at(5, 0), enlarged.at(5, 1), enlarged.at(5, 4), enlarged.at(5, 5)}),
      ElementsAre(213, 200, 200, 150));
}

// Each phase's two taps add up to 512, so a linear ramp comes out as the same ramp read between
// samples: an even output stands 93/512 of a sample after its own sample, an odd one 350/512
// after it, along both axes. Of the grain's columns, each texture holds every second one. Away
// from the wrapped columns and the neutral rows beyond the grain, the doubled ramp is known
// whatever sample each tap is read from, and exact, since every value is a whole number of 2^-18.
TEST(Finish, HalfSizeGrainDoublesARampIntoTheSameRampBetweenItsSamples) {
  constexpr int kBase = 40;
  constexpr int kAcross = 3;  // Per grain column.
  constexpr int kDown = 11;   // Per grain row.
  const auto placeOf = [](int output) { return output / 2 + (output % 2 == 0 ? 93 : 350) / 512.0; };
  for (const Size size : {Size{12, 7}, Size{11, 6}}) {
    Plane8 ramp(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) ramp.at(x, y) = kBase + kAcross * x + kDown * y;
    }
    Plane8 doubled(size * 2);
    Bokeh_GrainEnlarge(ramp, doubled, {0, doubled.height()});

    int checked = 0;
    for (int y = 1; y < doubled.height() - 1; ++y) {
      for (int x = 0; x < doubled.width(); ++x) {
        const int channel = x % 2;
        const int pair = x / 2;
        const int samples = (size.width - channel + 1) / 2;  // Of this texture.
        if (pair == 0 || pair >= 2 * samples - 1) continue;  // These wrap around.
        const double column = 2 * placeOf(pair) + channel;
        const double value = kBase + kAcross * column + kDown * placeOf(y);
        ASSERT_EQ(int{doubled.at(x, y)}, static_cast<int>(std::floor(value))) << x << ", " << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, size.area() * 2);
  }
}

TEST(Finish, SettingsOutOfRangeAddNothing) {
  const FinishSettings cases[] = {{},
                                  {.finishMode = FinishMode{3}},
                                  {.finishMode = FinishMode::kDetail, .detailRadius = 0},
                                  {.finishMode = FinishMode::kGrain, .grainSigma = 0.01f},
                                  {.finishMode = FinishMode::kGrain, .grainSigma = 21},
                                  {.finishMode = FinishMode::kGrain, .grainSigma = NAN},
                                  {.finishMode = FinishMode::kGrain, .grainSparsity = -1}};
  const FinishScene scene({16, 16});
  for (const FinishSettings& settings : cases) EXPECT_EQ(Strength(scene.Change(settings)), 0);
}

}  // namespace
}  // namespace nimbrel::render

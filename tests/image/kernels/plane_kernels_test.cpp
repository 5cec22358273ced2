// Masks, blends, histograms, tone curves, fills and turns.
#include <cmath>
#include <numeric>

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

// Both sides are odd, so halving drops the last row and column, and a row is no whole number of 8
// or 16 pixel steps.
constexpr Size kSize{53, 37};

TEST(Masks, CompareStrictlyWithAnyThreshold) {
  const auto a = TestPlane<>::Random(kSize, 1);
  const auto b = TestPlane<>::Random(kSize, 2, 7);
  cv::Mat difference;
  cv::absdiff(a.mat(), b.mat(), difference);
  // Includes thresholds that no pixel value can have: everything is above -5 and nothing is above
  // 255 or 300. A kernel that narrowed the threshold to a byte would fail there.
  for (int threshold : {-5, 0, 1, 127, 200, 254, 255, 300}) {
    SCOPED_TRACE(threshold);
    // One mask serves all three kernels in turn, so each has to write its zeros as well as its
    // 255s over the result of the one before.
    TestPlane<> mask(kSize, 5);
    Mask_AboveThreshold(SharedPool(), 8, a, mask, threshold);
    EXPECT_TRUE(Near(mask.mat(), a.mat() > threshold));
    Mask_BelowThreshold(nullptr, 8, a, mask, threshold);
    EXPECT_TRUE(Near(mask.mat(), a.mat() < threshold));
    Mask_AbsDiffThreshold(SharedPool(), 8, a, b, mask, threshold);
    EXPECT_TRUE(Near(mask.mat(), difference > threshold));
    EXPECT_TRUE(mask.PaddingIntact());
  }
  // Here the plane is both source and mask; the untouched original supplies the expected result.
  auto inPlace = a;
  Mask_NonZero(SharedPool(), 8, inPlace);
  EXPECT_TRUE(Near(inPlace.mat(), a.mat() != 0));
}

// The weights add up to 255 but the shift divides by 256, so weight 0 doesn't quite return a: 100
// gives (25500 + 128) >> 8 = 100, while 200 gives (51000 + 128) >> 8 = 199. The kernels are held
// to this exact rounding.
int Blended(int a, int b, int w) { return (a * (255 - w) + b * w + 128) >> 8; }

TEST(Blend, WorksInPlaceWithEachPlanesOwnPitch) {
  const auto a = TestPlane<>::Random(kSize, 1, 0);
  const auto b = TestPlane<>::Random(kSize, 2, 4);
  const auto chromaA = TestPlane<Pair8>::Random(kSize / 2, 3, 0);
  const auto chromaB = TestPlane<Pair8>::Random(kSize / 2, 4, 6);
  const auto weight = TestPlane<>::Random(kSize, 5, 9);
  auto luma = a;
  auto chroma = chromaB;
  // The luma call writes over its first input and the chroma call over its second, so both kinds
  // of aliasing are covered.
  Blend_WeightMap(SharedPool(), 8, luma, b, weight, luma);
  Blend_WeightMapVU(SharedPool(), 8, chromaA, chroma, weight, chroma);

  // The odd last row and column have no sample in the halved chroma planes, so both loops stop
  // before them.
  for (int y = 0; y < kSize.height - 1; ++y) {
    for (int x = 0; x < kSize.width - 1; ++x) {
      ASSERT_EQ(luma.at(x, y), Blended(a.at(x, y), b.at(x, y), weight.at(x, y)));
      // Maps a luma position to its chroma byte. At (5, 3) this is the second byte of pair (2, 1),
      // and its weight comes from (4, 2), the top left pixel of the 2 x 2 block.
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
  // Places value 20 + i at even columns 0 to 38 and even rows 0 to 18. For i = 23 that is column
  // 6, row 2, value 43. Had any other pixel been counted, its 0 would pull the lower bound down.
  for (int i = 0; i < 200; ++i) plane.at(i % 20 * 2, i / 20 * 2) = 20 + i;
  EXPECT_EQ(Histogram_Percentiles(plane, 0), (LevelRange{20, 219}));
  // Every level from 20 to 219 occurs once, so the bounds show how many pixels were dropped: five
  // at each end here, and twenty at each end for 300 below.
  EXPECT_EQ(Histogram_Percentiles(plane, 23), (LevelRange{25, 214}));
  EXPECT_EQ(Histogram_Percentiles(plane, 300), (LevelRange{40, 199}));
  // A single row leaves nothing to count, and the result is then an inverted range with its low
  // end above its high end.
  EXPECT_EQ(Histogram_Percentiles(plane.view().CropRows(0, 1), 20), (LevelRange{255, 0}));
}

TEST(ToneCurve, LogCurveBrightensUpToItsScale) {
  // Entry 112 is halfway to the scale of 224, so it is log(1 + 0.5 * 0.6) / log(1.6) * 255 =
  // 142.3, cut to 142. Entries from 224 on stay at 255, and entry 0 takes the value of entry 1.
  const ToneCurve curve = ToneCurve_BuildLog(1.6, 224);
  EXPECT_EQ((std::array<int, 5>{curve[0], curve[1], curve[112], curve[224], curve[255]}),
            (std::array{1, 1, 142, 255, 255}));
  // With base 1 the logarithm in the divisor would be 0, so the expected curve is the identity.
  EXPECT_EQ(ToneCurve_BuildLog(1.0, 224)[77], 77);
}

// The table that the fit applies, as it is defined: histograms of a grid of at most about 480
// samples a side, integer means, and a search over gamma or logarithmic curves in steps that
// shrink within 10 % of the goal, then a moving average whose window shrinks towards both ends.
ToneCurve FitByDefinition(const cv::Mat& reference, const cv::Mat& plane) {
  struct Sampled {
    std::array<int64_t, 256> histogram{};
    int64_t count = 0;
    int64_t sum = 0;
  };
  const auto sampled = [](const cv::Mat& m) {
    Sampled s;
    // One step, taken from the longer side, serves both axes: 970 / 480 gives 2, while anything
    // shorter than 960 is sampled in full.
    const int longer = std::max(m.rows, m.cols), step = longer > 480 ? longer / 480 : 1;
    for (int y = 0; y < m.rows; y += step) {
      for (int x = 0; x < m.cols; x += step) {
        const int value = m.at<uint8_t>(y, x);
        ++s.histogram[value];
        ++s.count;
        s.sum += value;
      }
    }
    return s;
  };
  const Sampled ref = sampled(reference), given = sampled(plane);
  ToneCurve table;
  std::iota(table.begin(), table.end(), 0);
  const int64_t wantedMean = ref.sum / (ref.count + 1), givenMean = given.sum / (given.count + 1);
  // A difference under a twentieth keeps the identity table. With a wanted mean of 99, a given
  // mean of 103 passes as 80 < 99, but 104 gives 100 and goes on to the search.
  if (std::abs(wantedMean - givenMean) * 20 < wantedMean) return table;

  // The plane's mean through a table, in percent of the reference's.
  const auto percent = [&](const ToneCurve& t) {
    int64_t wanted = 0, reached = 0;
    for (int k = 0; k < 256; ++k) {
      wanted += k * ref.histogram[k];
      reached += t[k] * given.histogram[k];
    }
    return reached / given.count * 100 / (wanted / ref.count + 1);
  };
  if (wantedMean <= givenMean) {
    // Exponents above 1 darken. The search keeps the table that ended it: the first below 101
    // percent, or else the first whose gamma exceeds 2.2. Once the step has been halved near the
    // goal it stays halved.
    for (float gamma = 1.1f, step = 0.1f;; gamma += step) {
      for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<uint8_t>(std::pow(i / 255.0f, gamma) * 255.0f + 0.5f);
      }
      const int64_t reached = percent(table);
      if (reached < 101) break;
      if (reached < 110) step = 0.05f;
      if (gamma > 2.2f) break;
    }
  } else {
    // The mirror case, where a larger base brightens more. It ends at the first table above 99
    // percent, or once the base has passed 30.
    for (float base = 1.2f, step = 0.2f;; base += step) {
      for (int i = 1; i < 256; ++i) {
        // At i = 248 the factors before (base - 1) and after it multiply to 1, so the curve
        // reaches 255 there and the minimum below holds the higher levels at 255.
        const double level = std::log(i / 255.0 * (base - 1) * 1.028225806451613 + 1);
        table[i] = static_cast<uint8_t>(std::min(255.0, level / std::log(base) * 255 + 0.5));
      }
      // Level 0 would come out as 0 by the formula; it takes its neighbour's value instead, so
      // black is lifted along with level 1.
      table[0] = table[1];
      const int64_t reached = percent(table);
      if (reached > 99) break;
      if (100 - reached < 10) step = 0.1f;
      if (base > 30) break;
    }
  }
  // sums[n] is the total of the first n entries, which gives any window's total by one
  // subtraction. The last entry, 255, is left out because no window reaches it.
  int sums[256] = {0};
  for (int k = 0; k < 255; ++k) sums[k + 1] = sums[k] + table[k];
  ToneCurve smoothed = table;
  for (int i = 1; i < 254; ++i) {
    // The radius shrinks so that the window stays within entries 0 to 254: i = 1 averages entries
    // 0 to 2, i = 100 averages 80 to 120, and i = 250 averages 246 to 254. Entries 0, 254 and 255
    // keep their unsmoothed values.
    const int r = std::min({i, 20, 254 - i});
    smoothed[i] = static_cast<uint8_t>((sums[i + r + 1] - sums[i - r]) / (2 * r + 1));
  }
  return smoothed;
}

TEST(ToneCurve, FitTakesTheFirstCurveThatReachesTheReference) {
  const cv::Mat random = TestPlane<>::Random({70, 30}).mat().clone();
  const cv::Mat wide = TestPlane<>::Random({970, 20}, 2).mat().clone();
  const struct {
    cv::Mat reference, plane;
  } cases[] = {
      // Uniform planes, the wider sampled at every second row and column. A sampled mean counts
      // one sample more than it holds: 100 over 3072 samples gives 99, over 25 gives 96, and 104
      // and 105 over 4850 give 103 and 104. Only the first pair is within a twentieth.
      {cv::Mat1b(48, 64, 100), cv::Mat1b(20, 970, 104)},
      {cv::Mat1b(48, 64, 100), cv::Mat1b(20, 970, 105)},
      {cv::Mat1b(5, 5, 100), cv::Mat1b(20, 970, 104)},
      {cv::Mat1b(48, 64, 100), cv::Mat1b(20, 970, 150)},  // Darkened.
      {cv::Mat1b(48, 64, 100), cv::Mat1b(20, 970, 50)},   // Brightened.
      {cv::Mat1b(48, 64, 10), cv::Mat1b(20, 970, 200)},   // The strongest curves fall short.
      {cv::Mat1b(48, 64, 250), cv::Mat1b(20, 970, 20)},
      {random, random / 2 + 20},
      {random, 255 - random / 3},
      {random / 2, random},
      {wide, random / 3 + 40},
      {random, wide / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // The fit changes its plane in place, so it gets a copy and the original remains as input for
    // the definition.
    auto plane = TestPlane<>::CopyOf(ViewOf<uint8_t>(c.plane));
    ToneCurve_Fit(ViewOf<uint8_t>(c.reference), plane);
    cv::Mat expected;
    cv::LUT(c.plane, FitByDefinition(c.reference, c.plane), expected);
    EXPECT_TRUE(Near(plane.mat(), expected));
  }
}

// A camera's gain, offset or curve moves levels without reordering them; the matched curve takes
// each back where it came from. Where the camera merged levels, or clipped them, it cannot part
// them again: merged ones go to a level of the run they came from (three levels at most here, as
// halving rounds 59.5 and 60.5 alike), and clipped ones to a level above everything that was not
// clipped.
TEST(ToneCurve, MatchingLevelsUndoesARisingCurve) {
  // Scaled to levels 0 to 100, so that doubling plus 20 ends at 220 and adding 155 ends at 255:
  // neither clips, and an exact return can be demanded.
  cv::Mat1b narrow = TestPlane<>::Random({71, 43}, 3).mat() * (100.0 / 255);
  cv::Mat1b full = TestPlane<>::Random({71, 43}, 4).mat().clone();
  // The square root curve spreads 0 to 100 over 0 to 255. Even at its flattest, neighbouring
  // levels lie about 1.28 apart, so rounding doesn't merge them and the allowed error stays 0.
  cv::Mat1b root(narrow.size());
  for (int i = 0; i < narrow.rows * narrow.cols; ++i)
    root(i) = cv::saturate_cast<uchar>(255 * std::sqrt(narrow(i) / 100.0));
  const struct {
    cv::Mat1b reference, plane;
    int mostError;
    int clippedFrom = 256;  // Levels of the reference from here on were clipped.
  } cases[] = {
      {narrow, narrow, 0},      {narrow, narrow * 2 + 20, 0}, {narrow, narrow + 155, 0},
      {narrow, root, 0},        {full, full * 0.55, 2},       {full, full * 0.5 + 60, 2},
      {full, full * 2, 0, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const ToneCurve curve =
        ToneCurve_MatchLevels(ViewOf<uint8_t>(c.reference), ViewOf<uint8_t>(c.plane));
    int unclipped = 0, lowestClipped = 255;
    for (int i = 0; i < c.reference.rows * c.reference.cols; ++i) {
      const int back = curve[c.plane(i)], level = c.reference(i);
      if (level >= c.clippedFrom) {
        lowestClipped = std::min(lowestClipped, back);
      } else {
        unclipped = std::max(unclipped, level);
        ASSERT_LE(std::abs(back - level), c.mostError) << level << " from " << int(c.plane(i));
      }
    }
    if (c.clippedFrom < 256) {
      // Clipped pixels all share one level, so they can't be compared one by one. What is required
      // is that they return at least two levels above the brightest unclipped one.
      EXPECT_GT(lowestClipped, unclipped + 1);
    }
  }
  // A half of black and a half of white against an even ramp.
  cv::Mat1b ramp(1, 256);
  std::iota(ramp.begin(), ramp.end(), 0);
  cv::Mat1b halves(1, 256, uchar{0});
  halves.colRange(128, 256).setTo(255);
  // Black takes up the same share as ramp levels 0 to 127, whose middle is 63.5, and white the
  // share of 128 to 255, with its middle at 191.5. The expected levels are these middles rounded
  // up.
  const ToneCurve curve = ToneCurve_MatchLevels(ViewOf<uint8_t>(ramp), ViewOf<uint8_t>(halves));
  EXPECT_EQ(curve[0], 64);
  EXPECT_EQ(curve[255], 192);
  // An empty plane has no levels to match, so the identity is expected.
  EXPECT_EQ(ToneCurve_MatchLevels(ViewOf<uint8_t>(ramp), ConstView8{})[77], 77);
}

// Runs the counting fill and OpenCV's on copies of one picture and compares pixels, area, bounds
// and mask counts. The picture must not contain 128 beforehand, since the filled region is later
// recognised by that value.
void ExpectFillLikeOpenCV(const TestPlane<>& picture, Point seed, Connectivity connectivity) {
  cv::Mat expected = picture.mat().clone();
  cv::Rect box;
  // Zero tolerances on both sides confine the fill to pixels equal to the seed.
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
    // Pixels above the limit become 255 and the rest 0, so 3 leaves nearly open ground and 130
    // turns about half the picture into walls. A seed that lands on a wall fills the connected
    // wall instead.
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
    // Row 3 is the spine, and the 601 even columns stick out above and below it. The fill descends
    // from the tip of one tooth and then meets all the others along a single row.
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
  // The fill value equals what the plane already holds, so painted pixels could not be told from
  // unpainted ones.
  EXPECT_EQ(fill({1, 1}, test::kUnwritten), Status::kInvalidArgument);
  EXPECT_TRUE(plane.Untouched());
}

// Turns planes of one pixel type and compares them with OpenCV. The sizes cover odd sides, sides
// that are multiples of 16 and a single pixel. A turn by 0 is refused, not treated as a copy.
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

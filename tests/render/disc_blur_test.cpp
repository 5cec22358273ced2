/*
 * Compares the disc blurs with slow reference versions that add up every pixel of a disc. The
 * kernel tests come first, since the references take their discs from the same banks as the blurs.
 * A BlurCase supplies levels, which choose the radius, a mask of flat groups of four, and mix
 * values, which decide whether two radii are blended. The expected functions repeat the blur's
 * choices for groups of eight pixels, so a change to those choices must be made in both places.
 */
#include "render/disc/disc_blur.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.h"
#include "support/discs.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::render {
namespace {

using test::TestPlane;

TEST(DiscKernel, IsARoundStackOfRectangles) {
  const std::pair<int, int> areas[] = {{0, 1},  {1, 5},   {2, 13},  {3, 37},  {4, 57},
                                       {5, 97}, {6, 129}, {7, 145}, {8, 193}, {17, 897}};
  for (const auto& [radius, area] : areas) {
    SCOPED_TRACE(radius);
    const DiscKernel disc = DiscKernel_Build(radius);
    EXPECT_EQ(disc.area, area);

    cv::Mat1b drawn = cv::Mat1b::zeros(2 * radius + 1, 2 * radius + 1);
    for (const Rect& r : disc.rects) {
      // Counts instead of painting, so that pixels covered twice become 2 and fall out of the area
      // below.
      drawn(cv::Rect(r.left + radius, r.top + radius, r.width(), r.height())) += 1;
    }
    EXPECT_EQ(cv::countNonZero(drawn == 1), area);
    // Only radii 4 to 6 keep their upper and lower tips while they lose those at the sides.
    if (radius < 4 || radius > 6) {
      EXPECT_TRUE(test::Near(drawn.t(), drawn));
    }
  }
}

TEST(DiscKernel, CoversTheDrawnDiscWithRunsOfEqualRows) {
  for (int radius = 1; radius <= 18; ++radius) {
    SCOPED_TRACE(radius);
    const DiscKernel disc = DiscKernel_Build(radius);
    cv::Mat1b drawn = cv::Mat1b::zeros(2 * radius + 1, 2 * radius + 1);
    for (size_t i = 0; i < disc.rects.size(); ++i) {
      const Rect& r = disc.rects[i];
      drawn(cv::Rect(r.left + radius, r.top + radius, r.width(), r.height())) = 255;
      if (i > 0) {  // Each rectangle starts below the last, with another span.
        EXPECT_GE(r.top, disc.rects[i - 1].bottom);
        // Two touching rectangles with the same left edge would be one run cut in two.
        EXPECT_FALSE(r.top == disc.rects[i - 1].bottom && r.left == disc.rects[i - 1].left);
      }
    }
    EXPECT_TRUE(test::Near(drawn, test::DiscPixels(radius)));
    EXPECT_EQ(disc.area, cv::countNonZero(drawn));
  }
}

TEST(DiscKernel, BanksFollowTheDiameter) {
  for (int diameter = 0; diameter <= 40; ++diameter) {
    // The diameter is raised to at least 3 and then to an odd number. 8 becomes 9, which gives
    // luma radius 9 / 2 = 4 and chroma radius 9 / 4 = 2.
    const int odd = std::max(diameter, 3) | 1;
    const KernelBanks banks = Bokeh_BuildKernelBank(diameter);
    EXPECT_EQ(LargestRadius(banks.lumaKernels), odd / 2) << diameter;
    EXPECT_EQ(LargestRadius(banks.chromaKernels), std::max(odd / 4, 1)) << diameter;
  }

  const int cases[][3] = {{0, 1, 1}, {3, 1, 1}, {4, 2, 1}, {7, 3, 1}, {8, 4, 2}, {35, 17, 8}};
  for (const auto& [diameter, luma, chroma] : cases) {
    const KernelBanks banks = Bokeh_BuildKernelBank(diameter);
    EXPECT_EQ(LargestRadius(banks.lumaKernels), luma) << diameter;
    EXPECT_EQ(LargestRadius(banks.chromaKernels), chroma) << diameter;
  }
}

TEST(FlatMask, AllowsOneLevelOnEitherSideOfTheMean) {
  // The mean is rounded. 10, 10, 10, 12 has 10.5, taken as 11, so no level is more than 1 away and
  // the mask is 0. With 13 the mean is still 11, and 13 is 2 away. The group of 255s checks that
  // the upper bound does not wrap, and the 17th pixel fills no group and gets no mask entry.
  const uint8_t levels[] = {10, 10, 10, 12, 10, 10, 10, 13, 255, 255, 255, 255, 12, 12, 10, 12, 9};
  Plane8 mask;
  Bokeh_FlatMask(nullptr, ConstView8::Packed(levels, {17, 1}), mask);
  EXPECT_EQ(std::vector(mask.pixels().begin(), mask.pixels().end()),
            (std::vector<uint8_t>{0, 255, 0, 255}));
}

// Random pixels and weights, under levels that are partly a slope and partly noise.
struct BlurCase {
  static constexpr BlurRange kRange{20, 200};

  // Must be declared before `leastWeight`, whose initialiser reads it.
  KernelBanks banks;
  TestPlane<> levels;
  TestPlane<> mix;
  Plane8 flatMask;
  int leastWeight;

  BlurCase(Size size, int diameter, bool heavy)
      : banks(Bokeh_BuildKernelBank(diameter)),
        levels(TestPlane<>::Random(size, 1)),
        mix(TestPlane<>::Random(size, 2)),
        leastWeight(heavy ? MaxDiscWeight(banks.lumaKernels) - 255 : 1) {
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // The slope rises by 1 every two pixels, so groups of four on it are mostly flat. Every
        // eighth row and the levels up to 12 stay noise, which gives groups that are not.
        if (levels.at(x, y) > 12 && y % 8 != 4) levels.at(x, y) = (x / 2 + 7 * y) % 256;
        if (mix.at(x, y) < 160) mix.at(x, y) = 0;
      }
    }
    // Comes after the loop because the mask must describe the final levels.
    Bokeh_FlatMask(nullptr, levels, flatMask);
  }

  DiscChoice choice() const { return {kRange, levels, flatMask}; }

  TestPlane<int16_t> Weights(Size size) const {
    auto weights = TestPlane<int16_t>::Random(size, 3);
    for (int y = 0; y < size.height; ++y) {
      // Weights span 256 values from `leastWeight` up, so heavy cases end exactly at the largest
      // weight allowed and light ones begin at 1, never 0.
      for (int16_t& weight : weights.view().row(y)) weight = leastWeight + (weight & 255);
    }
    return weights;
  }

  bool InFlatEight(int x, int y) const {
    const int left = x / 8 * 8;
    // A group cut off by the right edge is never flat. At width 77, x = 75 has left = 72, and 80
    // exceeds 77, so the mask is not read there.
    return left + 8 <= levels.view().width && flatMask.at(left / 4, y) == 0 &&
           flatMask.at(left / 4 + 1, y) == 0;
  }

  float Radius(int x, int y, int steps) const {
    // Keep the order of these float operations: another rounding could carry a result across a
    // whole number and select another disc.
    return 1.0f / kRange.Step(steps) * static_cast<float>(levels.at(x, y) - kRange.levelStart);
  }
};

int BruteForceMean(const cv::Mat& plane, int channel, ConstView<int16_t> weights,
                   const DiscKernel& disc, Point centre) {
  int64_t sum = 0;
  int64_t total = 0;
  for (const Rect& rect : disc.rects) {
    for (int dy = rect.top; dy < rect.bottom; ++dy) {
      // Rows and columns outside the plane are mirrored back into it.
      const int y = MirrorIndex(centre.y + dy, plane.rows);
      for (int dx = rect.left; dx < rect.right; ++dx) {
        const int x = MirrorIndex(centre.x + dx, plane.cols);
        sum += weights.at(x, y) * plane.ptr(y, x)[channel];
        total += weights.at(x, y);
      }
    }
  }
  // Two-channel planes round to nearest and single-channel ones round down: a sum of 11 over a
  // total of 4 gives 3 for chroma and 2 for luma.
  return static_cast<int>((sum + (plane.channels() == 2 ? total / 2 : 0)) / total);
}

int ExpectedLuma(const BlurCase& c, const cv::Mat& luma, ConstView<int16_t> weights, int x, int y) {
  const DiscBank& bank = c.banks.lumaKernels;
  const auto mean = [&](int r) { return BruteForceMean(luma, 0, weights, bank[r], {x, y}); };
  const bool flat = c.InFlatEight(x, y);
  // In a flat group the first pixel of each four chooses the radius for the other three.
  const int leader = flat ? x / 4 * 4 : x;
  const float radius = c.Radius(leader, y, LargestRadius(bank));
  // floor keeps -0.3 below zero, where a plain cast would give 0 and blur a pixel that must stay
  // as it is.
  const int whole = static_cast<int>(std::floor(radius));
  if (whole < 0) return luma.at<uint8_t>(y, x);
  // Returning here also keeps whole + 1 below within the bank.
  if (whole >= LargestRadius(bank)) return mean(LargestRadius(bank));

  const bool blends =
      flat ? whole > 0 && (c.mix.at(leader, y) || c.mix.at(leader + 3, y)) : c.mix.at(x, y) != 0;
  if (!blends) return mean(whole);
  // The share is in 1/16384ths. Radius 2.25 gives 4096, so means of 100 and 108 blend to 102.
  const int share = static_cast<int>((radius - whole) * 16384);
  return (mean(whole) * (16384 - share) + mean(whole + 1) * share + 8192) >> 14;
}

struct BlurShape {
  Size size;
  int diameter;
  bool heavy;  // The integrals wrap around, and the largest sums come close to 2^31.
};
// Width 77 leaves pixels over after the last group of eight, 7 x 5 is smaller than its largest
// disc, and 2 x 2 has no complete group of four.
constexpr BlurShape kShapes[] = {
    {{77, 45}, 15, false}, {{150, 36}, 35, true}, {{7, 5}, 35, false}, {{2, 2}, 3, false}};

TEST(DiscBlur, LumaIsTheWeightedMeanOfItsDisc) {
  for (const BlurShape& shape : kShapes) {
    const BlurCase c(shape.size, shape.diameter, shape.heavy);
    auto luma = TestPlane<>::Random(shape.size, 4);
    // Lifts every pixel to at least 240, so that the sums are large as well as the weights.
    if (shape.heavy) luma.mat() |= 0xF0;
    const auto weights = c.Weights(shape.size);
    TestPlane<> blurred(shape.size);
    Bokeh_DiscBlurLuma(test::SharedPool(), luma, weights, c.banks.lumaKernels, c.choice(), c.mix,
                       blurred);

    cv::Mat1b expected(image::ToCv(shape.size));
    for (int y = 0; y < expected.rows; ++y) {
      for (int x = 0; x < expected.cols; ++x) {
        expected(y, x) = ExpectedLuma(c, luma.mat(), weights, x, y);
      }
    }
    EXPECT_TRUE(test::Near(blurred.mat(), expected)) << shape.size.width;
    EXPECT_TRUE(blurred.PaddingIntact());
  }
}

TEST(DiscBlur, ChromaIsTheRoundedMeanOfItsDisc) {
  for (const BlurShape& shape : kShapes) {
    const BlurCase c(shape.size, shape.diameter, shape.heavy);
    const DiscBank& bank = c.banks.chromaKernels;
    const auto chroma = TestPlane<Pair8>::Random(shape.size / 2, 4);
    const auto weights = c.Weights(shape.size / 2);
    TestPlane<Pair8> blurred(shape.size / 2);
    Bokeh_DiscBlurChroma(test::SharedPool(), chroma, weights, bank, c.choice(), blurred);

    cv::Mat2b expected(image::ToCv(shape.size / 2));
    for (int y = 0; y < expected.rows; ++y) {
      for (int x = 0; x < expected.cols; ++x) {
        // Chroma x lies at luma 2x. For x = 3 in a flat group the leader is luma pixel 4, the
        // first of the four that hold pixel 6.
        const int leader = c.InFlatEight(2 * x, 2 * y) ? x / 2 * 4 : 2 * x;
        const int radius =
            std::clamp(static_cast<int>(c.Radius(leader, 2 * y, LargestRadius(bank) + 1)), 0,
                       LargestRadius(bank));
        for (int i : {0, 1}) {
          expected(y, x)[i] = BruteForceMean(chroma.mat(), i, weights, bank[radius], {x, y});
        }
      }
    }
    EXPECT_TRUE(test::Near(blurred.mat(), expected)) << shape.size.width;
    EXPECT_TRUE(blurred.PaddingIntact());
  }
}

}  // namespace
}  // namespace nimbrel::render

/*
 * Checks box means, a colour guided filter and several guided median refinements against OpenCV or
 * against scenes whose answer is known beforehand. The median tests build on `NoisyStep`, which
 * pairs a two-coloured guide with a disparity map holding scattered wrong pixels and names the
 * value each side must come back to. Several of the functions work in place, so the tests copy
 * their input or compute the expectation first. Pixels whose window does not fit are left alone by
 * some functions and zeroed by others, and the tests pin which one applies.
 */
#include "stereo/estimator/guided_refine.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using image::ViewOf;
using test::Near;
using test::TestPlane;

TEST(BoxMeans, AgreeWithOpenCvsBlurWithTheEdgeRepeated) {
  cv::Mat bytes(13, 19, CV_8U);
  cv::randu(bytes, 0, 256);
  cv::Mat floats, doubles;
  bytes.convertTo(floats, CV_32F);
  bytes.convertTo(doubles, CV_64F);
  for (int r : {1, 3, 5}) {
    cv::Mat expected;
    // The window is 2r + 1 wide, so 3, 7 and 11 here; the largest still fits into the 13 rows.
    cv::blur(floats, expected, {2 * r + 1, 2 * r + 1}, {-1, -1}, cv::BORDER_REPLICATE);
    Plane<float> f32(ViewOf<float>(floats).size());
    BoxMean_F32(ViewOf<float>(floats), f32, r);
    EXPECT_TRUE(Near(AsMat(f32), expected, 1e-3)) << r;
    Plane<double> f64(ViewOf<double>(doubles).size());
    BoxMean_F64(ViewOf<double>(doubles), f64, r);
    cv::Mat expected64;
    // The reference was computed in float, so the double result is held to the same 1e-3 and not
    // to double precision.
    expected.convertTo(expected64, CV_64F);
    EXPECT_TRUE(Near(AsMat(f64), expected64, 1e-3)) << r;
    // BoxMean_U8 overwrites its argument, so each radius starts from a fresh copy of the bytes.
    TestPlane<> u8 = TestPlane<>::CopyOf(ViewOf<uint8_t>(bytes));
    BoxMean_U8(u8, r);
    // The Q16 reciprocal rounds down.
    cv::Mat floor;
    // Subtracting 0.5 before the rounding conversion imitates a floor: 100.7 becomes 100.2 and
    // rounds to 100. Means that are whole numbers land on a half and may round either way, which
    // the tolerance of 1 absorbs.
    expected.convertTo(floor, CV_8U, 1, -0.5);
    EXPECT_TRUE(Near(u8.mat(), floor, 1)) << r;
  }
  // Windows as wide as the picture write nothing.
  TestPlane<> narrow = TestPlane<>::Random({7, 20});
  const TestPlane<> before = TestPlane<>::CopyOf(narrow.view());
  // Radius 3 gives a window of 7, exactly the width of the plane.
  BoxMean_U8(narrow, 3);
  EXPECT_TRUE(Near(narrow.mat(), before.mat()));
}

TEST(GuidedFilterColor, IsABoxOfBoxesForLargeEpsilonAndKeepsFlatInput) {
  const Size size = {23, 17};
  const TestPlane<Triple8> guide = TestPlane<Triple8>::Random(size);
  cv::Mat p(size.height, size.width, CV_64F);
  cv::randu(p, 0, 1);
  // Without trust in the guide the coefficients vanish and b is the mean of p.
  Plane<double> smoothed = Plane<double>::CopyOf(ViewOf<double>(p));
  GuidedFilter_ColorF64(guide, 2, smoothed, 1e9);
  cv::Mat once, twice;
  cv::blur(p, once, {5, 5}, {-1, -1}, cv::BORDER_REPLICATE);
  cv::blur(once, twice, {5, 5}, {-1, -1}, cv::BORDER_REPLICATE);
  EXPECT_TRUE(Near(AsMat(smoothed), twice, 1e-6));

  // A constant input has no covariance with the guide, so the coefficients are zero and the mean,
  // 0.25, comes back even with a small epsilon and a random guide.
  Plane<double> flat = Plane<double>::Filled(size, 0.25);
  GuidedFilter_ColorF64(guide, 2, flat, 1e-4);
  for (double v : flat.pixels()) ASSERT_NEAR(v, 0.25, 1e-6);

  // The guide's own edge survives: a step that the guide shows stays a step.
  Plane<Triple8> stepGuide(size);
  Plane<double> step(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      stepGuide.at(x, y) = x < 11 ? Triple8{20, 20, 20} : Triple8{220, 220, 220};
      step.at(x, y) = x < 11 ? 0.1 : 0.9;
    }
  }
  GuidedFilter_ColorF64(stepGuide.view(), 3, step, 1e-4);
  // Columns 10 and 11 touch the edge, so a plain box of radius 3 would pull both far towards 0.5.
  EXPECT_NEAR(step.at(10, 8), 0.1, 0.02);
  EXPECT_NEAR(step.at(11, 8), 0.9, 0.02);

  Plane<double> unchanged = Plane<double>::Filled({5, 5}, 0.5);
  // The window of 5 is as wide as the plane, so nothing may be written; the comparison is
  // therefore exact.
  GuidedFilter_ColorF64(TestPlane<Triple8>::Random({5, 5}).view(), 2, unchanged, 1e-4);
  EXPECT_EQ(unchanged.at(0, 0), 0.5);
}

// Left and right halves of two colours and two disparities, one pixel in nine wrong.
struct NoisyStep {
  // Both planes are split at the column width / 2, which itself belongs to the right side.
  explicit NoisyStep(Size size) : guide(size), disparity(size) {
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const bool right = x >= size.width / 2;
        guide.at(x, y) = right ? Triple8{200, 150, 40} : Triple8{30, 70, 160};
        // 5 and 7 share no factor with 9, so nine neighbouring pixels of a row or column hold
        // exactly one wrong one. A 9 x 9 window thus has 9 wrong pixels in 81, too few to move a
        // median.
        const bool wrong = (x * 5 + y * 7) % 9 == 0;
        disparity.at(x, y) = uint8_t(wrong ? 7 : right ? 100 : 40);
      }
    }
  }
  // The odd disparity of each side's bin.
  static int Expected(bool right) { return right ? 101 : 41; }

  Plane<Triple8> guide;
  Plane8 disparity;
};

TEST(GuidedMedian, RestoresEachSideUpToItsEdge) {
  const Size size = {40, 30};
  NoisyStep scene(size);
  const GuideStatistics statistics = GuideStatistics_Compute(scene.guide.view(), 4);
  Plane8 out = Plane8::Filled(size, 0);
  // The statistics are passed by pointer and must outlive the call. They were computed with the
  // same radius of 4.
  GuidedRefine_Apply({4, &statistics, scene.disparity.view(), out.view()});
  // Only windows across the edge see colour in the guide; the others are left alone.
  for (int y = 4; y < 26; ++y) {
    for (int x = 4; x < 36; ++x) {
      // A window spans x - 4 to x + 4 and the right side starts at 20, so it holds both colours
      // from x = 16 (reaching 20) to x = 23 (reaching back to 19).
      const bool acrossEdge = x >= 16 && x <= 23;
      ASSERT_EQ(out.at(x, y), acrossEdge ? NoisyStep::Expected(x >= 20) : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(out.at(3, 10), 0);
  EXPECT_EQ(out.at(10, 26), 0);

  // A flat guide writes nothing.
  const GuideStatistics flat = GuideStatistics_Compute(Plane<Triple8>::Filled(size, {9, 9, 9}), 4);
  Plane8 untouched = Plane8::Filled(size, 3);
  // The fill of 3 cannot come from this scene: its disparities 7, 40 and 100 would give 7, 41 and
  // 101.
  GuidedMedian_Band({4, &flat, scene.disparity.view(), untouched.view()}, 0, size.height);
  EXPECT_THAT(untouched.pixels(), testing::Each(3));
}

TEST(GuidedRefine, CutsFourBandsInsideTheWindows) {
  // The 90 rows from 5 to 94 are cut into 22, 23, 23 and 22. `end` is exclusive and equals the
  // next `first`, so no row is skipped or handled twice.
  const BandRows expected[] = {{5, 27}, {27, 50}, {50, 73}, {73, 95}};
  for (int band = 0; band < 4; ++band) {
    EXPECT_EQ(GuidedRefine_BandRows(100, 5, band).first, expected[band].first);
    EXPECT_EQ(GuidedRefine_BandRows(100, 5, band).end, expected[band].end);
  }
  // With 8 rows and a radius of 5 no window fits. First at or beyond end makes a loop over the
  // band run zero times.
  for (int band = 0; band < 4; ++band) {
    const BandRows rows = GuidedRefine_BandRows(8, 5, band);
    EXPECT_GE(rows.first, rows.end);
  }
}

TEST(GuidedMedianContext, ZeroesItsBorderAndSmallMaps) {
  NoisyStep scene({30, 20});
  GuidedMedian_Context(scene.guide.view(), scene.disparity);
  EXPECT_EQ(scene.disparity.at(4, 10), 0);
  EXPECT_EQ(scene.disparity.at(25, 10), 0);
  // The input here is 40 and at (20, 10) it is 100, so the odd results show that the filter wrote
  // these pixels.
  EXPECT_EQ(scene.disparity.at(8, 10), NoisyStep::Expected(false));
  EXPECT_EQ(scene.disparity.at(20, 10), NoisyStep::Expected(true));

  NoisyStep small({10, 10});
  GuidedMedian_Context(small.guide.view(), small.disparity);
  EXPECT_THAT(small.disparity.pixels(), testing::Each(0));

  // Under a flat guide every weight is the same, and a map of one bin, k = 30, gives 2k + 1 inside
  // its 5-pixel border.
  for (const Size size : {Size{11, 13}, Size{13, 11}, Size{11, 11}, Size{10, 40}}) {
    Plane8 disparity = Plane8::Filled(size, 60);
    GuidedMedian_Context(Plane<Triple8>::Filled(size, {90, 90, 90}), disparity);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // The right and bottom ends are exclusive: 11 x 13 leaves column 5 and rows 5 to 7, 11 x
        // 11 a single pixel, and 10 x 40 nothing at all.
        const bool inside = Rect{5, 5, size.width - 5, size.height - 5}.Contains(Point{x, y});
        ASSERT_EQ(disparity.at(x, y), inside ? 61 : 0) << size.width << " x " << size.height;
      }
    }
  }

  // The wide form keeps what it does not reach.
  NoisyStep wide({40, 30});
  GuidedMedian_ContextWide(wide.guide.view(), wide.disparity);
  // (0, 0) is one of the wrong pixels, so its 7 is the input value, neither zeroed nor repaired.
  EXPECT_EQ(wide.disparity.at(0, 0), 7);
  EXPECT_EQ(wide.disparity.at(12, 15), NoisyStep::Expected(false));
  EXPECT_EQ(wide.disparity.at(28, 15), NoisyStep::Expected(true));
}

TEST(GuidedMedianLevels, GivesEachPixelTheLevelOfItsSide) {
  const Size size = {80, 48};  // A radius of 2.
  Plane<Triple8> guide(size);
  Plane8 disparity(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool right = x >= 40;
      guide.at(x, y) = right ? Triple8{200, 150, 40} : Triple8{30, 70, 160};
      // The wrong value is level 0, and the levels 0, 3 and 9 stay below the 12 passed in. The
      // result is the level itself, not the odd value of a bin as in the tests above.
      disparity.at(x, y) = uint8_t((x * 5 + y * 7) % 11 == 0 ? 0 : right ? 9 : 3);
    }
  }
  GuidedMedian_ContextLevels(guide.view(), disparity, 12);
  for (int y = 3; y < 45; ++y) {
    for (int x = 3; x < 77; ++x) ASSERT_EQ(disparity.at(x, y), x >= 40 ? 9 : 3) << x << "," << y;
  }
}

}  // namespace
}  // namespace nimbrel::stereo

/*
 * Checks the scaling routines against OpenCV where it has an equivalent and against hand-worked
 * pixels elsewhere. Most destinations are test planes that can tell whether a byte was written,
 * which shows stray writes as well as wrong values. Banded work is compared with one pass over the
 * whole picture, and in-place work with an OpenCV warp into a separate one.
 */
#include "stereo/imaging/resample.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using test::Near;
using test::TestImage;
using test::TestPlane;
using testing::ElementsAre;

TEST(ResizeBilinear, AgreesWithOpenCv) {
  const std::pair<Size, Size> cases[] = {{{38, 22}, {19, 11}}, {{39, 23}, {19, 11}},
                                         {{13, 7}, {40, 21}},  {{2, 2}, {4, 4}},
                                         {{17, 9}, {17, 9}},   {{1, 1}, {5, 3}}};
  for (const auto& [from, to] : cases) {
    const auto src = TestPlane<>::Random(from);
    TestPlane<> dst(to);
    Resize_Bilinear(src, dst);
    cv::Mat expected;
    cv::resize(src.mat(), expected, image::ToCv(to), 0, 0, cv::INTER_LINEAR_EXACT);
    // Only the exact halving, 38x22 to 19x11, must match without tolerance; the other ratios may
    // differ by 2 levels.
    EXPECT_TRUE(Near(dst.mat(), expected, from == to * 2 ? 0 : 2)) << from.width;
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST(ResizeBilinear, BandsGiveTheWholeInsideTheirRegionAndZeroOutside) {
  const Size size = {19, 12};
  const auto src = TestPlane<>::Random(size * 2);
  TestPlane<> whole(size), banded(size), expected(size);
  Resize_Bilinear(src, whole);
  const Rect region = {3, 5, 15, 11};
  Fill(expected.view(), 0);
  Copy(whole.view().Crop(region), expected.view().Crop(region));

  const BilinearTables tables(size * 2, size);
  // The first band ends above the region, which starts at row 5, so it must be cleared completely.
  for (int top : {0, 4, 8}) {
    Resize_BilinearRows(tables, src, banded.view().CropRows(top, top + 4), top, region);
  }
  EXPECT_TRUE(Near(banded.mat(), expected.mat()));
}

TEST(ResizeNearest, PicksTheEarlierOfTwoEquallyNearPixels) {
  const uint8_t four[] = {10, 11, 12, 13};
  uint8_t two[2];
  Resize_Nearest(ConstView8::Packed(four, {4, 1}), View8::Packed(two, {2, 1}));
  EXPECT_THAT(two, ElementsAre(10, 12));

  const Triple8 a = {1, 2, 3}, b = {4, 5, 6}, column[] = {a, b};
  Triple8 doubled[4];
  Resize_Nearest(ConstView<Triple8>::Packed(column, {1, 2}),
                 PlaneView<Triple8>::Packed(doubled, {1, 4}));
  EXPECT_THAT(doubled, ElementsAre(a, a, b, b));
}

TEST(RescaleInPlace, ReadsNothingThatItHasReplaced) {
  const Size size = {21, 14};
  for (const cv::Vec2f& scale : {cv::Vec2f(1, 1), cv::Vec2f(0.75f, 1.25f), cv::Vec2f(1.5f, 0.5f)}) {
    const auto picture = TestPlane<Triple8>::Random(size);
    cv::Mat3b expected;
    cv::warpAffine(picture.mat(), expected, cv::Matx23d(scale[0], 0, 0, 0, scale[1], 0),
                   image::ToCv(size), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    // The last column and row come out 0 even at scale 1. Of 21 columns, scale 1.5 keeps ceil(20 /
    // 1.5) = 14 and scale 0.75 keeps 20.
    const auto kept = [](int count, float s) { return cvCeil((count - 1) / std::max(s, 1.0f)); };
    expected.colRange(kept(size.width, scale[0]), size.width).setTo(0);
    expected.rowRange(kept(size.height, scale[1]), size.height).setTo(0);

    // Pixel x reads near x * scale, so below 1 it looks back at columns that a plain left-to-right
    // pass would already have overwritten.
    Rescale_InPlace(picture.view().As<uint8_t>(), 3, scale[0], scale[1]);
    EXPECT_TRUE(Near(picture.mat(), expected, 1)) << scale;
    EXPECT_TRUE(picture.PaddingIntact());
  }
}

TEST(ZoomCentred, AveragesFourSamplesAndLeavesWhatItCannotReach) {
  const auto yuyv = TestImage::Random(TD_COLOR_FMT_YUYV, {20, 20});
  const auto luma = [&](int x, int y) { return yuyv.plane(0).at(2 * x, y); };
  TestPlane<> dst({6, 6});
  Image_ZoomCentred(yuyv, dst, 4);
  // The centres 10 and 3 coincide, so x = 4 starts at 10 + 4 = 14 and y = 2 at 10 - 4 = 6, the
  // second sample lying half a step on. x = 0 would start at -2 and x = 5 would need column 20, so
  // both stay unwritten.
  EXPECT_EQ(dst.at(4, 2), (luma(14, 6) + luma(16, 6) + luma(14, 8) + luma(16, 8)) / 4);
  EXPECT_EQ(dst.at(0, 2), test::kUnwritten);
  EXPECT_EQ(dst.at(5, 2), test::kUnwritten);

  const TestImage rgb(TD_COLOR_FMT_RGB24, {20, 20});
  Fill(image::TriplesOf(rgb), {10, 20, 32});
  TestPlane<> gray({6, 6});
  Image_ZoomCentred(TestImage(TD_COLOR_FMT_YV12, {20, 20}), gray, 1);
  EXPECT_TRUE(gray.Untouched());
  Image_ZoomCentred(rgb, gray, 1);
  EXPECT_EQ(gray.at(4, 4), 21);
  EXPECT_EQ(gray.at(5, 4), test::kUnwritten);
}

}  // namespace
}  // namespace nimbrel::stereo

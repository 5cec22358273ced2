/*
 * Checks resizing that also converts camera formats to BGR or gray, and the bicubic resizer for
 * single planes. Conversion is tested at equal sizes against a reference built pixel by pixel, and
 * resizing on BGR input that needs no conversion, so a failure points to one of the two stages.
 * The bicubic tests hand their state object from call to call and read its weight table after a
 * resize has filled it. Refused input must leave the destination as it was.
 */
#include "stereo/facilities/resize_convert.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::Near;
using test::TestImage;
using test::TestPlane;

TEST(ResizeToBgrOrGray, ConvertsLikeOpenCvsYCrCbAtEqualSizes) {
  const Size size = {18, 10};
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_I420,
                          TD_COLOR_FMT_YUYV, TD_COLOR_FMT_NV16_ALT}) {
    const TestImage src = TestImage::Random(format, size, 5);
    // The frame as full-size Y, Cr, Cb, each chroma sample repeated over its pixels.
    cv::Mat ycrcb(size.height, size.width, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        int luma, u, v;
        if (format == TD_COLOR_FMT_YUYV) {
          // Two pixels share four bytes in the order Y, U, Y, V. For x = 3 the group starts at
          // byte 4 and the luma is its byte 2.
          const uint8_t* group = &src.luma().at(4 * (x / 2), y);
          luma = group[2 * (x % 2)], u = group[1], v = group[3];
        } else {
          luma = src.luma().at(x, y);
          // NV16_ALT has a chroma row for each luma row, while the 4:2:0 formats share one between
          // two, so luma row 5 uses chroma row 2.
          const int row = format == TD_COLOR_FMT_NV16_ALT ? y : y / 2;
          if (format == TD_COLOR_FMT_I420) {
            u = src.plane(1).at(x / 2, row), v = src.plane(2).at(x / 2, row);
          } else {
            const Pair8 pair = src.plane(1).As<Pair8>().at(x / 2, row);
            const bool vFirst = format == TD_COLOR_FMT_NV21;
            u = pair[vFirst ? 1 : 0], v = pair[vFirst ? 0 : 1];
          }
        }
        // OpenCV expects Cr before Cb, so v goes ahead of u.
        ycrcb.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(luma), uint8_t(v), uint8_t(u));
      }
    }
    cv::Mat expected, gray;
    cv::cvtColor(ycrcb, expected, cv::COLOR_YCrCb2BGR);
    cv::extractChannel(ycrcb, gray, 0);
    TestPlane<Triple8> bgr(size);
    ASSERT_EQ(Resize_ToBgrOrGray(src, bgr.view().As<uint8_t>(), ResizeOutput::kBgr), Status::kOk);
    EXPECT_TRUE(Near(bgr.mat(), expected, 1)) << format;
    TestPlane<> luma(size);
    ASSERT_EQ(Resize_ToBgrOrGray(src, luma, ResizeOutput::kGray), Status::kOk);
    EXPECT_TRUE(Near(luma.mat(), gray)) << format;
  }
}

TEST(ResizeToBgrOrGray, ResizesLikeTheBilinearResizer) {
  const TestImage bgr = TestImage::Random(TD_COLOR_FMT_BGR24, {31, 17});
  TestPlane<Triple8> out({13, 9});
  ASSERT_EQ(Resize_ToBgrOrGray(bgr, out.view().As<uint8_t>(), ResizeOutput::kBgr), Status::kOk);
  cv::Mat expected;
  cv::resize(AsMat(image::TriplesOf(bgr)), expected, {13, 9}, 0, 0, cv::INTER_LINEAR_EXACT);
  EXPECT_TRUE(Near(out.mat(), expected, 2));
  EXPECT_TRUE(out.PaddingIntact());

  // A flat frame stays flat in every output, chroma included.
  TestImage nv21(TD_COLOR_FMT_NV21, {30, 20});
  // With both chroma values at the neutral 128, blue, green and red all equal the luma.
  Fill(nv21.luma(), 128);
  Fill(nv21.plane(1), 128);
  TestPlane<Triple8> flat({11, 7});
  ASSERT_EQ(Resize_ToBgrOrGray(nv21, flat.view().As<uint8_t>(), ResizeOutput::kBgr), Status::kOk);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 11; ++x) ASSERT_EQ(flat.at(x, y), (Triple8{128, 128, 128}));
  }
  const Triple8 colour = {40, 100, 220};
  TestImage plain(TD_COLOR_FMT_BGR24, {20, 10});
  Fill(image::TriplesOf(plain), colour);
  TestPlane<> gray({7, 5});
  ASSERT_EQ(Resize_ToBgrOrGray(plain, gray, ResizeOutput::kGray), Status::kOk);
  // The weights for blue, green and red add up to 128, hence the shift by 7. Here 520 + 8300 +
  // 7040 = 15860, and 15860 / 128 = 123.9 is cut to 123.
  EXPECT_EQ(gray.at(3, 2), (13 * 40 + 83 * 100 + 32 * 220) >> 7);

  TestPlane<> untouched({7, 5});
  EXPECT_EQ(Resize_ToBgrOrGray(TestImage::Random(TD_COLOR_FMT_GRAY, {20, 10}), untouched,
                               ResizeOutput::kGray),
            Status::kUnsupported);
  EXPECT_TRUE(untouched.Untouched());
}

TEST(ResizeBicubic, ReproducesARampAndKeepsFlatPicturesFlat) {
  // Cubic convolution with a = -0.5 is exact on straight lines away from the border.
  const Size from = {40, 30}, to = {25, 47};
  TestPlane<> ramp(from), flat(from);
  for (int y = 0; y < from.height; ++y) {
    for (int x = 0; x < from.width; ++x) ramp.at(x, y) = uint8_t(3 * x + 2 * y + 10);
  }
  Fill(flat.view(), 77);
  BicubicState state;
  TestPlane<> out(to), flatOut(to);
  ASSERT_EQ(Resize_Bicubic(ramp, out, state), Status::kOk);
  const float sx = 40.0f / 25, sy = 30.0f / 47;
  // The margins keep all four taps inside the source. Row 1 would land at 0.64 and need a row
  // above the picture, whereas row 2 lands at 1.28 and starts from row 0. Positions scale from the
  // corner without a half-pixel shift: column 10 reads column 16.
  for (int y = 2; y < to.height - 4; ++y) {
    for (int x = 2; x < to.width - 3; ++x) {
      ASSERT_NEAR(out.at(x, y), 3 * x * sx + 2 * y * sy + 10, 1.5) << x << "," << y;
    }
  }
  // The state still holds what the ramp needed, and the sizes are the same. The result must be
  // exact although the whole-number weights may not add up to precisely 1024.
  ASSERT_EQ(Resize_Bicubic(flat, flatOut, state), Status::kOk);
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) ASSERT_EQ(flatOut.at(x, y), 77);
  }
  EXPECT_TRUE(out.PaddingIntact());
}

TEST(ResizeBicubic, WeightsSumToOneAndSmallPicturesAreRefused) {
  BicubicState state;
  const TestPlane<> src = TestPlane<>::Random({8, 8});
  TestPlane<> dst({6, 6});
  ASSERT_EQ(Resize_Bicubic(src, dst, state), Status::kOk);
  // The fraction between two pixels runs over 0 to 1024 with both ends included. Each entry holds
  // the weights of the two taps on one side, the nearer first.
  ASSERT_EQ(state.coefficients.size(), 1025u);
  EXPECT_EQ(state.coefficients[0][0], 1024);
  EXPECT_EQ(state.coefficients[1024][0], 0);
  for (int k = 0; k <= 1024; ++k) {
    const auto& near = state.coefficients[k];
    // The taps on the other side lie at the complementary distance. Halfway, k = 512, the weights
    // are 576 and -64 on both sides, and 2 * (576 - 64) = 1024.
    const auto& far = state.coefficients[1024 - k];
    // Negative weights are truncated towards zero, each up to one above.
    ASSERT_NEAR(near[0] + near[1] + far[0] + far[1], 1024, 3) << k;
  }

  const TestPlane<> narrow = TestPlane<>::Random({4, 8});
  TestPlane<> wider({6, 6}), same({4, 8});
  // A source 4 pixels wide is refused only when the size has to change; at equal sizes the picture
  // comes through unaltered.
  EXPECT_EQ(Resize_Bicubic(narrow, wider, state), Status::kInvalidArgument);
  EXPECT_TRUE(wider.Untouched());
  EXPECT_EQ(Resize_Bicubic(narrow, same, state), Status::kOk);
  EXPECT_TRUE(Near(same.mat(), narrow.mat()));
}

}  // namespace
}  // namespace nimbrel::stereo

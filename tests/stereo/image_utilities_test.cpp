// The matcher's small conversions and resamplers, against OpenCV or pictures of known content.
#include <cmath>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "stereo/facilities/colour_planes.h"
#include "stereo/facilities/otsu.h"
#include "stereo/facilities/zoom_sampling.h"
#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::Near;
using test::TestImage;
using test::TestPlane;

// A BGR24 picture whose blue byte is its column and green byte its row.
TestImage Coordinates(Size size) {
  // Coordinates are stored in bytes, so sides up to 256 stay unambiguous. The constant 7 in the
  // third byte tells a sampled pixel from one that was zeroed, even at (0, 0).
  TestImage image(TD_COLOR_FMT_BGR24, size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      image::TriplesOf(image).at(x, y) = {uint8_t(x), uint8_t(y), 7};
    }
  }
  return image;
}

TEST(ImageToGray, AgreesWithOpenCvAndCopiesLuma) {
  const Size size = {17, 9};
  const TestImage bgr = TestImage::Random(TD_COLOR_FMT_BGR24, size);
  TestPlane<> gray(size);
  Image_ToGray(bgr, gray);
  cv::Mat expected;
  cv::cvtColor(AsMat(image::TriplesOf(bgr)), expected, cv::COLOR_BGR2GRAY);
  // The tolerance of 1 allows for a different rounding of the weighted sum.
  EXPECT_TRUE(Near(gray.mat(), expected, 1));

  // RGB24 reads the same bytes the other way round.
  TestImage rgb(TD_COLOR_FMT_RGB24, size);
  // The target already has the right size and type, so OpenCV writes into the picture's own memory
  // instead of allocating.
  cv::cvtColor(AsMat(image::TriplesOf(bgr)), AsMat(image::TriplesOf(rgb)), cv::COLOR_BGR2RGB);
  TestPlane<> fromRgb(size);
  Image_ToGray(rgb, fromRgb);
  // Both pictures hold the same colours, so the gray values must match exactly, without the
  // tolerance granted against OpenCV.
  EXPECT_TRUE(Near(fromRgb.mat(), gray.mat()));

  const TestImage nv21 = TestImage::Random(TD_COLOR_FMT_NV21, size);
  TestPlane<> luma(size);
  Image_ToGray(nv21, luma);
  // NV21 already has a luma plane, so it has to come through byte for byte.
  EXPECT_TRUE(Near(luma.mat(), AsMat(nv21.luma())));

  TestPlane<> untouched(size);
  // I420 is not converted. The function returns no status, so an untouched destination is the sign
  // of it.
  Image_ToGray(TestImage::Random(TD_COLOR_FMT_I420, size), untouched);
  EXPECT_TRUE(untouched.Untouched());

  // Triples are in the order blue, green, red, so 255 in the last place is pure red. Its gray
  // value is 0.299 * 255 = 76.2, rounded to 76.
  const Triple8 red = {0, 0, 255}, white = {255, 255, 255};
  uint8_t two[2];
  const Triple8 pixels[2] = {red, white};
  Image_ToGray(image::RecordOf(TD_COLOR_FMT_BGR24, ConstView<Triple8>::Packed(pixels, {2, 1})),
               View8::Packed(two, {2, 1}));
  EXPECT_THAT(two, testing::ElementsAre(76, 255));
}

TEST(ImageToYvuPlanes, AreOpenCvsYCrCb) {
  const Size size = {15, 7};
  const TestImage bgr = TestImage::Random(TD_COLOR_FMT_BGR24, size);
  TestPlane<> y(size), v(size), u(size);
  // The destinations go in the order Y, V, U, which matches OpenCV's Y, Cr, Cb: channel 1 belongs
  // to V and channel 2 to U.
  Image_ToYvuPlanes(bgr, y, v, u);
  cv::Mat ycrcb, channels[3];
  cv::cvtColor(AsMat(image::TriplesOf(bgr)), ycrcb, cv::COLOR_BGR2YCrCb);
  cv::split(ycrcb, channels);
  EXPECT_TRUE(Near(y.mat(), channels[0], 1));
  EXPECT_TRUE(Near(v.mat(), channels[1], 1));
  EXPECT_TRUE(Near(u.mat(), channels[2], 1));

  // YUV444_PACKED is split as it stands.
  const TestImage yuv = TestImage::Random(TD_COLOR_FMT_YUV444_PACKED, size);
  Image_ToYvuPlanes(yuv, y, v, u);
  cv::split(AsMat(image::TriplesOf(yuv)), channels);
  // The packed bytes are Y, U, V, so here channel 1 is U and channel 2 is V, the reverse of the
  // comparison above. No arithmetic is involved, hence no tolerance.
  EXPECT_TRUE(Near(y.mat(), channels[0]) && Near(u.mat(), channels[1]) &&
              Near(v.mat(), channels[2]));
}

TEST(ImageBgrToLuv, GivesTheCieValuesOfKnownColours) {
  struct Case {
    Triple8 bgr;
    float l;
  };
  // Without gamma the lightness follows the luma: black, white, mid-gray and red.
  const Case cases[] = {
      {{0, 0, 0}, 0}, {{255, 255, 255}, 100}, {{128, 128, 128}, 76.18f}, {{0, 0, 255}, 53.23f}};
  for (const Case& c : cases) {
    Luv luv;
    Image_BgrToLuv(image::RecordOf(TD_COLOR_FMT_BGR24, ConstView<Triple8>::Packed(&c.bgr, {1, 1})),
                   PlaneView<Luv>::Packed(&luv, {1, 1}));
    // Lightness is 116 * cbrt(Y) - 16 for relative luminance Y. Gray 128 has Y = 0.502 and gives
    // 116 * 0.7947 - 16 = 76.18; red has Y = 0.2126 and gives 53.23.
    EXPECT_NEAR(luv[0], c.l, 0.02f) << int(c.bgr[2]);
    // Comparing blue with red is enough to pick out the grays in this list; pure red is the one
    // entry where they differ.
    if (c.bgr[0] == c.bgr[2]) {  // Grays have no chroma.
      EXPECT_NEAR(luv[1], 0, 0.02f);
      EXPECT_NEAR(luv[2], 0, 0.02f);
    } else {
      EXPECT_GT(luv[1], 100);  // Red lies far along u.
    }
  }
}

TEST(Otsu, SplitsTwoPopulationsAndAgreesWithOpenCv) {
  TestPlane<> plane({20, 10});
  // The top five rows are 50 and the bottom five 200, which makes 100 pixels of each.
  for (int y = 0; y < 10; ++y) Fill(plane.view().CropRows(y, y + 1), y < 5 ? 50 : 200);
  const OtsuThreshold split = Threshold_Otsu(plane);
  // Any threshold from 50 to 199 separates the two levels equally well, so a range is accepted.
  // The class means do not depend on which one is chosen and are exact.
  EXPECT_GE(split.threshold, 50);
  EXPECT_LT(split.threshold, 200);
  EXPECT_EQ(split.meanLow, 50);
  EXPECT_EQ(split.meanHigh, 200);

  cv::Mat noisy(31, 27, CV_8U);
  cv::randn(noisy.rowRange(0, 15), 70, 12);
  cv::randn(noisy.rowRange(15, 31), 170, 20);
  cv::Mat ignored;
  // With THRESH_OTSU the return value is the threshold that OpenCV found; the thresholded picture
  // is not needed.
  const double expected = cv::threshold(noisy, ignored, 0, 255, cv::THRESH_OTSU);
  EXPECT_NEAR(Threshold_Otsu(image::ViewOf<uint8_t>(noisy)).threshold, expected, 1);

  const std::array<double, 256> shares = Histogram_Normalized256(plane);
  EXPECT_DOUBLE_EQ(shares[50], 0.5);
  EXPECT_DOUBLE_EQ(shares[200], 0.5);
  // One level, or none, has no split.
  EXPECT_EQ(Threshold_Otsu(plane.view().CropRows(0, 5)).threshold, 0);
  // An empty view has no pixels to divide by, so the threshold and the histogram shares must come
  // out as 0 and not as NaN.
  EXPECT_EQ(Threshold_Otsu(ConstView8{}).threshold, 0);
  EXPECT_EQ(Histogram_Normalized256(ConstView8{})[0], 0);
}

// The mean of the 2 x 2 block of `plane` whose corner is (x, y).
int BlockMean(ConstView8 plane, int x, int y) {
  // The bytes are added as int, so even 4 * 255 = 1020 does not overflow, and the shift rounds
  // down. The block must lie inside the plane: x + 1 and y + 1 are read too.
  return (plane.at(x, y) + plane.at(x + 1, y) + plane.at(x, y + 1) + plane.at(x + 1, y + 1)) >> 2;
}

TEST(SampleZoom2x2, HalvesAPictureByMeansOfBlocks) {
  const Size from = {24, 16}, to = {12, 8};
  const TestImage nv21 = TestImage::Random(TD_COLOR_FMT_NV21, from);
  const TestImage i420 = TestImage::Random(TD_COLOR_FMT_I420, from);
  for (const TestImage* src : {&nv21, &i420}) {
    TestImage dst(TD_COLOR_FMT_BGR24, to);
    // A zoom of 2 means two source pixels per destination pixel. With 24 x 16 going to 12 x 8 the
    // blocks cover the source exactly, starting at (0, 0).
    ASSERT_EQ(Image_SampleZoom2x2(*src, dst, 2, 2), Status::kOk);
    const bool nv = src == &nv21;
    for (int y = 0; y < to.height; ++y) {
      for (int x = 0; x < to.width; ++x) {
        // For these two formats the destination receives Y, U, V in its three bytes, although its
        // format is BGR24.
        const Triple8 p = image::TriplesOf(dst).at(x, y);
        ASSERT_EQ(p[0], BlockMean(src->luma(), 2 * x, 2 * y));
        // A 2 x 2 block has one chroma sample.
        if (nv) {
          // NV21 stores V before U, so the pair is swapped on its way into the destination.
          const Pair8 vu = image::ChromaPairsOf(*src).at(x, y);
          ASSERT_EQ(p[1], vu[1]);
          ASSERT_EQ(p[2], vu[0]);
        } else {
          // I420 chroma comes out offset by 128, wrapping at 256: 100 becomes 228 and 200 becomes
          // 328 - 256 = 72.
          ASSERT_EQ(p[1], uint8_t(src->plane(1).at(x, y) + 128));
          ASSERT_EQ(p[2], uint8_t(src->plane(2).at(x, y) + 128));
        }
      }
    }
    // Rows may be followed by padding; this shows that no write ran past a row's end.
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST(SampleZoom2x2, TakesTheCentreAtZoomOneAndZerosOutside) {
  const TestImage src = Coordinates({21, 13});
  TestImage dst(TD_COLOR_FMT_BGR24, {9, 5});
  ASSERT_EQ(Image_SampleZoom2x2(src, dst, 1, 1), Status::kOk);
  // The centres line up: column 10 - 4 = 6 is the first.
  EXPECT_EQ(image::TriplesOf(dst).at(0, 0), (Triple8{6, 4, 7}));
  // The first sample is at column 6 and row 6 - 2 = 4, so the last of the 9 x 5 pixels is at 6 + 8
  // = 14 and 4 + 4 = 8.
  EXPECT_EQ(image::TriplesOf(dst).at(8, 4), (Triple8{14, 8, 7}));

  // At zoom 3 the outer destination pixels fall outside.
  ASSERT_EQ(Image_SampleZoom2x2(src, dst, 3, 3), Status::kOk);
  // The first column would be 10 - 4 * 3 = -2, outside the source. The same pixel held (6, 4, 7)
  // after the previous call, so the zeros must really be written.
  EXPECT_EQ(image::TriplesOf(dst).at(0, 0), (Triple8{0, 0, 0}));
  // The integer division 1 / 2 is 0, so 10 is expected: the mean of 10 and 11, rounded down.
  EXPECT_EQ(image::TriplesOf(dst).at(4, 2)[0], 10 + 1 / 2);  // Columns 10 and 11.
}

TEST(SampleZoom2x2, ConvertsPackedFormatsToBgr) {
  const Size size = {10, 6};
  TestImage yvyu(TD_COLOR_FMT_YVYU, size), yuv(TD_COLOR_FMT_YUV444_PACKED, size);
  // The plane is viewed as groups of four bytes, each covering two pixels that share one V and one
  // U.
  Fill(yvyu.luma().As<std::array<uint8_t, 4>>(), {128, 90, 128, 200});  // Y0, V, Y1, U.
  Fill(yuv.luma().As<Triple8>(), {128, 200, 90});                       // Y, U, V.
  cv::Mat expected;
  // OpenCV expects Y, Cr, Cb, so V = 90 comes before U = 200.
  cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(128, 90, 200)), expected, cv::COLOR_YCrCb2BGR);
  const auto want = expected.at<cv::Vec3b>(0, 0);
  // Both sources are uniform, so the sampling position cannot matter and only the colour
  // conversion is tested.
  for (const TestImage* src : {&yvyu, &yuv}) {
    TestImage dst(TD_COLOR_FMT_BGR24, {5, 3});
    ASSERT_EQ(Image_SampleZoom2x2(*src, dst, 1, 1), Status::kOk);
    const Triple8 p = image::TriplesOf(dst).at(2, 1);
    // YUV444_PACKED weighs green by its own coefficients; blue and red are the usual ones.
    const bool green = src == &yvyu;
    for (int c = 0; c < 3; ++c) {
      if (c != 1 || green) {
        EXPECT_NEAR(p[c], want[c], 4) << c;
      }
    }
  }
  Fill(yuv.luma().As<Triple8>(), {77, 128, 128});
  TestImage gray(TD_COLOR_FMT_BGR24, {5, 3});
  ASSERT_EQ(Image_SampleZoom2x2(yuv, gray, 1, 1), Status::kOk);
  // Chroma of 128 is neutral, so the three channels must equal the luma exactly, whatever the
  // coefficients.
  EXPECT_EQ(image::TriplesOf(gray).at(4, 2), (Triple8{77, 77, 77}));
}

TEST(SampleZoom2x2, RefusesWhatItCannotSample) {
  const TestImage src = TestImage::Random(TD_COLOR_FMT_NV21, {8, 6});
  TestImage larger(TD_COLOR_FMT_BGR24, {10, 6});
  // At zoom 1 the 10 columns exceed the 8 of the source; the equal height does not help.
  EXPECT_EQ(Image_SampleZoom2x2(src, larger, 1, 1), Status::kInvalidArgument);
  TestImage dst(TD_COLOR_FMT_BGR24, {4, 3});
  // RGB24 is refused although BGR24 is accepted: the order of the bytes is part of what is
  // supported.
  for (uint32_t format : {TD_COLOR_FMT_RGB24, TD_COLOR_FMT_UYVY, TD_COLOR_FMT_GRAY}) {
    EXPECT_EQ(Image_SampleZoom2x2(TestImage::Random(format, {8, 6}), dst, 1, 1),
              Status::kUnsupported);
  }
  // The record is a copy, so clearing its chroma pointer leaves the source picture intact.
  ImageRecord null = src.record();
  null.plane[1] = nullptr;
  EXPECT_EQ(Image_SampleZoom2x2(null, dst, 1, 1), Status::kInvalidArgument);
  // Checked once at the end, this covers all the refused calls above: none of them wrote before it
  // returned its error.
  EXPECT_TRUE(dst.Untouched() && larger.Untouched());
}

TEST(SampleZoom2x2, StaysInsideOddChroma) {
  // Under the address sanitizer: the last chroma row and column are shared.
  const TestImage src = TestImage::Random(TD_COLOR_FMT_NV12, {9, 7}, 3, 0);
  TestImage dst(TD_COLOR_FMT_BGR24, {4, 3});
  // At 2.5 the 4 x 3 destination spans 10 x 7.5 source pixels, more than the 9 x 7 there are, so
  // samples reach the borders on both axes.
  EXPECT_EQ(Image_SampleZoom2x2(src, dst, 2.5f, 2.5f), Status::kOk);
}

TEST(ResizeQ16, ResamplesARampExactly) {
  // A ramp stays a ramp: 4 x + 2 y at source (x, y) becomes 6 x + 3 y at a step of 1.5.
  const Size from = {30, 18}, to = {20, 12};
  TestImage src(TD_COLOR_FMT_GRAY, from), dst(TD_COLOR_FMT_GRAY, to);
  for (int y = 0; y < from.height; ++y) {
    // The largest value is 4 * 29 + 2 * 17 = 150, so the ramp does not wrap in a byte.
    for (int x = 0; x < from.width; ++x) src.luma().at(x, y) = uint8_t(4 * x + 2 * y);
  }
  ImageRecord out = dst.record();
  // The record is a copy that shares the pixels of `dst`. A wrong format is set on purpose, so
  // that the check below shows it being replaced by the source's format.
  out.format = TD_COLOR_FMT_NV21;
  Image_ResizeQ16(src, out);
  EXPECT_EQ(out.format, uint32_t{TD_COLOR_FMT_GRAY});
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) {
      // Beyond the last source column the last one repeats.
      const int expected = 6 * x <= 4 * 29 ? 6 * x : 4 * 29;
      // Pixel (3, 2) comes from source (4.5, 3), where the ramp is 4 * 4.5 + 2 * 3 = 24, the same
      // as 6 * 3 + 3 * 2. The tolerance of 1 covers the rounding of the fixed-point steps.
      ASSERT_NEAR(dst.luma().at(x, y), expected + 3 * y, 1) << x << "," << y;
    }
  }
  EXPECT_TRUE(dst.PaddingIntact());
}

TEST(ResizeQ16, CopiesAtEqualWidthsAndPicksAtHalfWidth) {
  const TestImage src = TestImage::Random(TD_COLOR_FMT_BGR24, {14, 8});
  TestImage same(TD_COLOR_FMT_BGR24, {14, 6}), half(TD_COLOR_FMT_BGR24, {7, 4});
  ImageRecord sameRecord = same.record(), halfRecord = half.record();
  Image_ResizeQ16(src, sameRecord);
  // With equal widths the rows are copied and not scaled vertically: the destination's 6 rows are
  // the first 6 of the source's 8.
  EXPECT_TRUE(Near(AsMat(same.luma()), AsMat(src.luma().CropRows(0, 6))));
  Image_ResizeQ16(src, halfRecord);
  cv::Mat picked;
  // At half width no blending takes place: pixel (x, y) is source pixel (2x, 2y), as in OpenCV's
  // nearest mode.
  cv::resize(AsMat(image::TriplesOf(src)), picked, {7, 4}, 0, 0, cv::INTER_NEAREST);
  EXPECT_TRUE(Near(AsMat(image::TriplesOf(half)), picked));

  TestImage yuyv = TestImage::Random(TD_COLOR_FMT_YUYV, {12, 4}), other(TD_COLOR_FMT_YUYV, {6, 2});
  ImageRecord otherRecord = other.record();
  Image_ResizeQ16(yuyv, otherRecord);
  // YUYV is not resized. There is no status to test, so the destination has to show that nothing
  // was written.
  EXPECT_TRUE(other.Untouched());
}

TEST(ZoomCentredBgr, CopiesAtOneAndStaysInsideBelowOne) {
  const TestImage src = Coordinates({23, 11});
  const image::Image same = Image_ZoomCentredBGR({23, 11}, src, 1, 1);
  EXPECT_TRUE(Near(AsMat(image::TriplesOf(same.record)), AsMat(image::TriplesOf(src))));

  // Zoomed in twice, row y shows row 11 / 4 + y / 2.
  const image::Image in = Image_ZoomCentredBGR({23, 11}, src, 2, 2);
  // A zoom of 2 enlarges here, whereas in Image_SampleZoom2x2 it shrinks. Green is the source row:
  // y = 0 shows row 2 and y = 10 shows row 7.
  for (int y = 0; y < 11; ++y) EXPECT_EQ(image::TriplesOf(in.record).at(5, y)[1], 2 + y / 2);

  const image::Image out = Image_ZoomCentredBGR({23, 11}, src, 0.5f, 0.5f);
  // At 0.5 the view is larger than the picture. The corners show the nearest source pixels, (0, 0)
  // and (22, 10), and the 7 proves that they were read and not zeroed.
  EXPECT_EQ(image::TriplesOf(out.record).at(0, 0), (Triple8{0, 0, 7}));
  EXPECT_EQ(image::TriplesOf(out.record).at(22, 10), (Triple8{22, 10, 7}));
}

TEST(RadialShift, MovesPixelsAlongTheirDistanceFromTheCentre) {
  const Size size = {21, 15};
  const TestImage original = Coordinates(size);
  TestImage shifted = TestImage::CopyOf(original);
  // A factor of 0 moves no pixel, so the picture must stay identical and can be used again below.
  Image_RadialShift(image::TriplesOf(shifted), 0);
  EXPECT_TRUE(Near(shifted, original));

  // The shift works in place, so the expected values are computed from the coordinates alone and
  // not read from the picture.
  Image_RadialShift(image::TriplesOf(shifted), 0.25f);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double r = std::hypot(x - 10.5, y - 7.5);
      const Triple8 p = image::TriplesOf(shifted).at(x, y);
      // The same offset is added to x and y, cut to an integer and limited to the last column and
      // row. At (0, 0) the distance is about 12.9, the offset 3.2, and source pixel (3, 3) is
      // expected.
      ASSERT_EQ(p[0], std::min(int(x + 0.25 * r), 20));
      ASSERT_EQ(p[1], std::min(int(y + 0.25 * r), 14));
    }
  }
}

TEST(WidenNarrow8, LeavesThePictureAsItWas) {
  const TestImage image = TestImage::Random(TD_COLOR_FMT_GRAY, {13, 5});
  const TestImage before = TestImage::CopyOf(image);
  // The destination starts out equal to the source, so success with 0 as the last argument must
  // leave it unchanged.
  EXPECT_EQ(Image_WidenNarrow8(before, image, 0), Status::kOk);
  EXPECT_TRUE(Near(image, before));
  EXPECT_EQ(Image_WidenNarrow8(before, image, 1), Status::kUnsupported);
  // Here the mode is the accepted one, so the width of 12 against 13 is the reason for the
  // refusal.
  EXPECT_EQ(Image_WidenNarrow8(TestImage(TD_COLOR_FMT_GRAY, {12, 5}), image, 0),
            Status::kInvalidArgument);
}

}  // namespace
}  // namespace nimbrel::stereo

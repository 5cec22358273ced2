/*
 * Checks the warps, rearrangements, motion sums, HSL conversions, colour lookup and mask toning
 * against slow per-pixel references, OpenCV or values worked by hand. The references repeat the
 * rounding of the arithmetic step by step: InvertInFixedPoint feeds WarpByDefinition, and the
 * one-pixel HslByDefinition is compared with Hsl_FromBGRPixel before its image overload judges
 * whole planes. Several tests make the refused calls first and check that the destination is
 * untouched, so those calls must stay ahead of the first accepted one. Where a destination is
 * reused between accepted calls, the later check also shows that old contents were replaced.
 */
#include <cmath>
#include <numeric>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image/utility/hsl.h"
#include "image/utility/masked_tone.h"
#include "image/utility/motion.h"
#include "image/utility/rearrange.h"
#include "image/utility/warp_affine.h"
#include "image/utility/yuv_lut.h"
#include "support/planes.h"
#include "support/scenes.h"

namespace nimbrel::image {
namespace {

using enum KernelStatus;
using test::Near;
using test::TestImage;
using test::TestPlane;

// Both sides are odd, so code that works on pairs, 2 x 2 blocks or groups of eight has a remainder
// to deal with: 37 is four eights and five.
constexpr Size kSize{37, 11};
// Even for the formats with halved chroma, and not square, so a quarter turn needs a transposed
// destination.
constexpr Size kEvenSize{22, 10};

// The inverse transform as the warps hold it: computed in single precision, then each coefficient
// in 2048ths of a pixel, truncated toward zero.
struct FixedInverse {
  // The source x is b1 + x * a11 + y * a12 and the source y is b2 + x * a21 + y * a22, where 2048
  // is one whole pixel.
  int a11, a12, a21, a22, b1, b2;
};

FixedInverse InvertInFixedPoint(const AffineTransform& m) {
  const double det = std::fma(m[0], m[4], -(m[1] * m[3]));
  // A singular transform gets an all-zero inverse instead of a division by zero, so every
  // destination pixel then reads source pixel (0, 0). SurvivesAnyTransform relies on this with {1,
  // 2, 3, 2, 4, 5}, whose determinant is 1 * 4 - 2 * 2 = 0.
  const double d = det == 0 ? 0 : 1 / det;
  const auto a11 = static_cast<float>(d * m[4]), a12 = static_cast<float>(-d * m[1]);
  const auto a21 = static_cast<float>(-d * m[3]), a22 = static_cast<float>(d * m[0]);
  // The inverse offset is -(a11 * m[2] + a12 * m[5]). It is taken from the coefficients after they
  // were rounded to float; using the double values could end in another 2048th.
  const float b1 = std::fma(-a11, m[2], -(m[5] * a12));
  const float b2 = std::fma(-a21, m[2], -(m[5] * a22));
  const auto fixed = [](float value) { return static_cast<int>(value * 2048.0f); };
  return {fixed(a11), fixed(a12), fixed(a21), fixed(a22), fixed(b1), fixed(b2)};
}

// Each destination element on its own, for a plane with one element for every `step` x `step`
// pixels: the position of the element's top left pixel, and two rounds of interpolation that both
// drop the fraction. Nothing is read where that pixel falls outside the source.
cv::Mat WarpByDefinition(const cv::Mat& src, Size size, const AffineTransform& m, int step = 1) {
  const FixedInverse t = InvertInFixedPoint(m);
  const int channels = src.channels();
  const Size pixels{src.cols * step, src.rows * step};
  // The shift drops the fraction: 10 and 13 at weight 1024 give 23552 >> 11 = 11, not 12. Mixing
  // across and then down therefore loses up to one step twice, which a single combined rounding
  // would not reproduce.
  const auto mix = [](int a, int b, int weight) {
    return (a * (2048 - weight) + b * weight) >> 11;
  };
  // Starts from zero because positions outside the source are skipped below and must read as 0.
  cv::Mat dst = cv::Mat::zeros(ToCv(size), src.type());
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int sx = t.b1 + y * step * t.a12 + x * step * t.a11;
      const int sy = t.b2 + y * step * t.a22 + x * step * t.a21;
      // The shift rounds down for negative positions too, so the fraction stays within 0 to 2047.
      // A position of -1024 gives pixel -1 and fraction 1024, and counts as outside; division
      // would round it to pixel 0 and wrongly accept it.
      const int ix = sx >> 11, iy = sy >> 11, fx = sx - 2048 * ix, fy = sy - 2048 * iy;
      if (ix < 0 || ix >= pixels.width || iy < 0 || iy >= pixels.height) continue;
      // The neighbour is found in pixels and only then turned into an element. With step 2, pixel
      // 4 has both neighbours in element 2, so the fraction has no effect, while pixel 5 mixes
      // elements 2 and 3. The clamp repeats the last column instead of reading past it.
      const int x0 = ix / step, x1 = std::min(ix + 1, pixels.width - 1) / step;
      const uint8_t* const upper = src.ptr(iy / step);
      const uint8_t* const lower = src.ptr(std::min(iy + 1, pixels.height - 1) / step);
      for (int c = 0; c < channels; ++c) {
        const int top = mix(upper[x0 * channels + c], upper[x1 * channels + c], fx);
        const int bottom = mix(lower[x0 * channels + c], lower[x1 * channels + c], fx);
        dst.ptr(y)[x * channels + c] = static_cast<uint8_t>(mix(top, bottom, fy));
      }
    }
  }
  return dst;
}

// Its determinant is 1.5 + 0.5 = 2, so the inverse is 0.75, -0.125, 1, 0.5 with offsets 2.25 and
// -3. In 2048ths that is 1536, -256, 2048, 1024, 4608 and -6144, all exact.
constexpr AffineTransform kShearAndShift{1, 0.25f, -1.5f, -2, 1.5f, 9};
// A turn by 10 degrees with a scale of 1.3, a reduction, a mirror, and two transforms whose
// inverse takes other 2048ths unless its determinant and its offsets are fused multiply-adds:
// coefficients that are not whole 2048ths, and sources partly outside.
constexpr AffineTransform kTransforms[] = {
    kShearAndShift,
    {1.28025f, -0.22574f, 2.5f, 0.22574f, 1.28025f, -3.25f},
    {0.6f, 0.05f, 1.1f, -0.07f, 0.55f, 4.3f},
    {-1, 0, 20.75f, 0, 1, 0.125f},
    {1.298f, -0.093f, -8.24f, 0.631f, -1.26f, 0.72f},
    {-0.293f, 1.067f, 8.44f, 0.531f, 1.216f, -1.82f},
};

TEST(WarpAffine, FollowsItsFixedPointArithmetic) {
  const auto luma = TestPlane<>::Random(kSize);
  const auto quads = TestPlane<Quad8>::Random(kSize);
  for (const AffineTransform& m : kTransforms) {
    // The loop variable is a reference into the array, so this difference is the index of the
    // transform that failed.
    SCOPED_TRACE(&m - kTransforms);
    // Narrower but taller than the source, so a mix-up of source and destination sizes shows.
    TestPlane<> plane({19, 23});
    ASSERT_EQ(WarpAffine_Plane8(luma, plane, m), kOk);
    EXPECT_TRUE(Near(plane.mat(), WarpByDefinition(luma.mat(), {19, 23}, m)));
    EXPECT_TRUE(plane.PaddingIntact());

    TestPlane<Quad8> pixels({19, 23});
    ASSERT_EQ(WarpAffine_Pixels32(quads, pixels, m), kOk);
    EXPECT_TRUE(Near(pixels.mat(), WarpByDefinition(quads.mat(), {19, 23}, m)));
    EXPECT_TRUE(pixels.PaddingIntact());
  }
}

TEST(WarpAffine, ChromaIsWarpedWithThePositionOfItsBlocksTopLeftPixel) {
  for (uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_I420}) {
    SCOPED_TRACE(format);
    const TestImage src = TestImage::Random(format, kEvenSize);
    const bool paired = format != TD_COLOR_FMT_I420;
    for (const AffineTransform& m : kTransforms) {
      const TestImage dst(format, {14, 16});
      ASSERT_EQ((paired ? WarpAffine_SemiPlanar420 : WarpAffine_Planar420)(src, dst, m), kOk);
      EXPECT_TRUE(Near(AsMat(dst.luma()), WarpByDefinition(AsMat(src.luma()), dst.size(), m)));
      // Gives the chroma as one plane of pairs or as two single planes, so that the loop below can
      // treat the paired and the planar formats alike.
      const auto planes = [&](const TestImage& image) {
        return paired ? std::vector{AsMat(ChromaPairsOf(image))}
                      : std::vector{AsMat(image.plane(1)), AsMat(image.plane(2))};
      };
      for (int p = 0; p < std::ssize(planes(src)); ++p) {
        // The same transform serves for chroma: step 2 scales the element coordinates up to
        // pixels, so the offsets must not be halved.
        EXPECT_TRUE(Near(planes(dst)[p], WarpByDefinition(planes(src)[p], dst.size() / 2, m, 2)));
      }
      EXPECT_TRUE(dst.PaddingIntact());
    }
    // An odd height cannot be divided into whole 2 x 2 chroma blocks, so it is refused.
    EXPECT_EQ((paired ? WarpAffine_SemiPlanar420 : WarpAffine_Planar420)(
                  src, TestImage(format, {14, 15}), kShearAndShift),
              kUnsupported);
  }
}

TEST(WarpAffine, SurvivesAnyTransform) {
  const auto src = TestPlane<>::Random({5, 5});
  TestPlane<> dst({5, 5});
  // The refused calls come first, since Untouched can hold only until the first accepted warp. A
  // NaN offset, a source of only four rows and an empty view are each turned down.
  EXPECT_EQ(WarpAffine_Plane8(src, dst, {1, 0, NAN, 0, 1, 0}), kUnsupported);
  EXPECT_EQ(WarpAffine_Plane8(src.view().CropRows(0, 4), dst, kShearAndShift), kUnsupported);
  EXPECT_EQ(WarpAffine_Plane8({}, dst, kShearAndShift), kNullPointer);
  EXPECT_TRUE(dst.Untouched());
  // The inverse scale is about 1e20 and the offset is beyond the range of float. The call must
  // still succeed, with no source pixel read into the result.
  EXPECT_EQ(WarpAffine_Plane8(src, dst, {1e-20f, 0, 1e30f, 0, 1e-20f, 0}), kOk);
  EXPECT_EQ(cv::countNonZero(dst.mat()), 0);
  EXPECT_EQ(WarpAffine_Plane8(src, dst, {1, 0, 0, 0, 1, 0}), kOk);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(WarpAffine_Plane8(src, dst, {1, 2, 3, 2, 4, 5}), kOk);
  EXPECT_EQ(cv::countNonZero(dst.mat() != src.at(0, 0)), 0);
  // The inverse offset is -1024, half a pixel. Column 0 falls at -0.5 and is outside, while column
  // 1 falls at 0.5 and takes the truncated mean of source columns 0 and 1.
  EXPECT_EQ(WarpAffine_Plane8(src, dst, {1, 0, 0.5f, 0, 1, 0}), kOk);
  EXPECT_EQ(dst.at(0, 4), 0);
  for (int x = 1; x < 5; ++x) EXPECT_EQ(dst.at(x, 4), (src.at(x - 1, 4) + src.at(x, 4)) / 2);
  // Half a pixel to the left: the last source column is read at its middle and repeated, and the
  // column after it is outside.
  TestPlane<> wider({6, 5});
  EXPECT_EQ(WarpAffine_Plane8(src, wider, {1, 0, -0.5f, 0, 1, 0}), kOk);
  EXPECT_EQ(wider.at(4, 2), src.at(4, 2));
  EXPECT_EQ(wider.at(5, 2), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(wider.at(x, 2), (src.at(x, 2) + src.at(x + 1, 2)) / 2);
}

TEST(Rearrange, TurnsMirrorsAndFlipsBothPlanes) {
  const TestImage src = TestImage::Random(TD_COLOR_FMT_NV21, kEvenSize);
  // Applies one and the same move to luma and to chroma, where each pair has to travel as a single
  // element.
  const auto expectMoved = [&](const TestImage& dst, auto move) {
    EXPECT_TRUE(Near(AsMat(dst.luma()), move(AsMat(src.luma()))));
    EXPECT_TRUE(Near(AsMat(ChromaPairsOf(dst)), move(AsMat(ChromaPairsOf(src)))));
    EXPECT_TRUE(dst.PaddingIntact());
  };
  // Mode 0 is a half turn, as mode 2 is, and not a plain copy. Modes 1 and 3 turn by 90 and 270
  // degrees and swap the sides of the destination.
  for (int mode : {0, 1, 2, 3}) {
    const TestImage dst(TD_COLOR_FMT_NV12, mode % 2 == 1 ? kEvenSize.transposed() : kEvenSize);
    ASSERT_EQ(Rotate_SemiPlanar420(src, dst, mode), kOk);
    expectMoved(dst,
                [=](const cv::Mat& m) { return test::Turned(m, mode == 0 ? 180 : 90 * mode); });
  }
  // OpenCV's axis 0 reverses the order of the rows, axis 1 that of the columns.
  for (int axis : {0, 1}) {
    const TestImage dst(TD_COLOR_FMT_NV21, kEvenSize);
    ASSERT_EQ((axis == 0 ? Flip_NV21 : Mirror_NV21)(src, dst), kOk);
    expectMoved(dst, [=](const cv::Mat& m) {
      cv::Mat flipped;
      cv::flip(m, flipped, axis);
      return flipped;
    });
  }
  const TestImage dst(TD_COLOR_FMT_NV12, kEvenSize);
  // A quarter turn of 22 x 10 needs a 10 x 22 destination, so this one is refused.
  EXPECT_EQ(Rotate_SemiPlanar420(src, dst, 1), kUnsupported);
  EXPECT_EQ(Flip_NV21(CropRows(src, 0, 9), CropRows(dst, 0, 9)), kUnsupported);
  EXPECT_TRUE(dst.Untouched());
  EXPECT_EQ(Mirror_NV21(dst, src), kUnsupported);
}

TEST(Rearrange, PicksEvenBytes) {
  const auto pairs = TestPlane<Pair8>::Random(kSize);
  // Seen as bytes, a row of 37 pairs is 74 wide, and its even bytes are the first channel of the
  // pairs.
  const ConstView8 bytes = pairs.view().As<uint8_t>();
  TestPlane<> dst(kSize);
  EXPECT_EQ(Decimate_EvenBytes(bytes, dst.view().Crop({0, 0, 7, 2})), kUnsupported);
  ASSERT_EQ(Decimate_EvenBytes(bytes, dst), kOk);
  cv::Mat expected;
  cv::extractChannel(pairs.mat(), expected, 0);
  EXPECT_TRUE(Near(dst.mat(), expected));
}

TEST(Motion, DifferencesAndIntegralsMatchOpenCvInsideTheirRectangle) {
  const auto a = TestPlane<>::Random(kSize, 1), b = TestPlane<>::Random(kSize, 2, 5),
             c = TestPlane<>::Random(kSize, 3, 0);
  TestPlane<> dst(kSize);
  // An integral table has an extra first row and column of zeros. OpenCV's sums are signed 32-bit,
  // so the plane is signed and the kernel gets an unsigned view of it; the largest possible sum,
  // 37 * 11 * 255 = 103785, reads the same in both.
  TestPlane<int32_t> table({kSize.width + 1, kSize.height + 1});
  const PlaneView<uint32_t> sums = table.view().As<uint32_t>();
  // One rectangle starts left of the plane, and the next ends at row 12 of 11. They are refused,
  // not clipped.
  EXPECT_EQ(MinAbsDiff3_Rect(a, b, c, dst, Rect{-1, 0, 4, 4}), kUnsupported);
  EXPECT_EQ(Integral_Plane8Rect(a, sums, Rect{0, 0, 4, 12}), kUnsupported);
  EXPECT_EQ(AbsDiff_Plane8(a, b, {}), kNullPointer);
  EXPECT_TRUE(dst.Untouched() && table.Untouched());

  cv::Mat toA, toB, integral;
  cv::absdiff(a.mat(), c.mat(), toA);
  cv::absdiff(b.mat(), c.mat(), toB);
  const cv::Mat smaller = cv::min(toA, toB);
  cv::integral(a.mat(), integral);
  EXPECT_EQ(AbsDiff_Plane8(a, c, dst), kOk);
  EXPECT_TRUE(Near(dst.mat(), toA));
  EXPECT_EQ(MinAbsDiff3(a, b, c, dst), kOk);
  EXPECT_TRUE(Near(dst.mat(), smaller));
  EXPECT_EQ(Integral_Plane8(a, sums), kOk);
  EXPECT_TRUE(Near(table.mat(), integral));

  // A Rect holds left, top, right and bottom with the last two exclusive, while cv::Rect holds a
  // position and a size: 30 - 3 = 27 columns and 11 - 2 = 9 rows. The destination still has the
  // full result from above, so the comparison also shows that everything outside is cleared.
  const Rect rect{3, 2, 30, 11};
  const cv::Rect inside(3, 2, 27, 9);
  cv::Mat expected = cv::Mat::zeros(smaller.size(), CV_8U);
  smaller(inside).copyTo(expected(inside));
  EXPECT_EQ(MinAbsDiff3_Rect(a, b, c, dst, rect), kOk);
  EXPECT_TRUE(Near(dst.mat(), expected));
  integral = 0;
  // The table part is 28 x 10, one more each way than the rectangle, and has exactly the size
  // OpenCV produces, so the sums are written into it in place. They start from zero at the
  // rectangle's corner and are not carried on beyond its right or bottom edge.
  cv::integral(a.mat()(inside), integral(inside + cv::Size(1, 1)));
  EXPECT_EQ(Integral_Plane8Rect(a, sums, rect), kOk);
  EXPECT_TRUE(Near(table.mat(), integral));

  // Right and bottom lie before left and top, so the rectangle is empty: the call succeeds and
  // clears the whole output.
  EXPECT_EQ(MinAbsDiff3_Rect(a, b, c, dst, Rect{9, 9, 2, 2}), kOk);
  EXPECT_EQ(Integral_Plane8Rect(a, sums, Rect{9, 9, 2, 2}), kOk);
  EXPECT_EQ(cv::countNonZero(dst.mat()) + cv::countNonZero(table.mat()), 0);
  EXPECT_TRUE(dst.PaddingIntact() && table.PaddingIntact());
}

TEST(Motion, LucasKanadeSumsMeasureTheMismatchAndWrap) {
  // A ramp read 3/4 of a pixel to the right and 1/2 down is 11 higher; the first frame is 13.
  TestPlane<> first({4, 3}), second({5, 4});
  // The second frame has one more column and row than the window, because interpolation reads the
  // next sample both ways.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) second.at(x, y) = 8 * x + 10 * y;
  }
  first.mat() = second.mat()(cv::Rect(0, 0, 4, 3)) + 13;
  TestPlane<Gradient32> gradients({4, 3});
  Fill(gradients.view(), {3, -65537});
  // Weights are in 256ths: 64 is the quarter left to a pixel's own column when it is read 3/4 to
  // the right. Each of the 12 pixels then differs by 13 - 11 = 2, or 512 in 256ths.
  const LucasKanadeWindow window{first, gradients, second, 64, 128};

  // Starting from ones shows which sums a call sets: the mismatch call must leave the last three
  // alone, and the system call the first two.
  LucasKanadeSums sums{1, 1, 1, 1, 1};
  EXPECT_EQ(LucasKanade_MismatchSums(window, sums), kOk);
  EXPECT_EQ(sums, (LucasKanadeSums{12 * 512 * 3, 12 * 512 * -65537, 1, 1, 1}));
  EXPECT_EQ(LucasKanade_SystemSums(window, sums), kOk);
  // The last sum wraps at 32 bits: 65537 squared is 2^32 + 2 * 65536 + 1, of which 2 * 65536 + 1
  // remains.
  EXPECT_EQ(sums, (LucasKanadeSums{12 * 512 * 3, 12 * 512 * -65537, 12 * 9, 12 * 3 * -65537,
                                   12 * (2 * 65536 + 1)}));
  // The first frame has no column or row beyond the window, so it is refused as second frame even
  // at zero weights.
  EXPECT_EQ(LucasKanade_SystemSums({first, gradients, first, 0, 0}, sums), kUnsupported);
}

TEST(Motion, CountsAreScaledToBytes) {
  static_assert(sizeof(CountRecord) == 160);
  const CountRecord records[] = {{0, {}}, {265, {}}, {1000, {}}, {INT32_MAX, {}}};
  std::array<uint8_t, 4> bytes{};
  Scale_RecordCountsToBytes(records, bytes, 6);
  Scale_RecordCountsToBytes(records, bytes, 1);
  EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0, 1, 148, 255}));
}

// Hue, saturation and lightness of one pixel, step by step, with quotients taken through a table
// of 65536 / i.
Triple8 HslByDefinition(int b, int g, int r) {
  // Quotients are limited to 16 bits, which matters for a divisor of 1: channels 1, 0 and 0 give a
  // saturation of (255 * 65535) >> 16 = 254, not 255.
  const auto reciprocal = [](int i) { return i == 0 ? 65535 : std::min(65535, 65536 / i); };
  const auto byte = [](int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); };
  const int largest = std::max({b, g, r}), smallest = std::min({b, g, r});
  const int sum = largest + smallest, lightness = (sum + 1) >> 1;
  // Leaving here keeps both divisors below from being zero, since the difference and n vanish only
  // when all channels are equal.
  if (largest == smallest) return {170, 0, byte(lightness)};
  const int diff = largest - smallest;
  const int n = lightness < 128 ? sum : 510 - sum;
  const int saturation = ((diff * 255 + (n >> 1)) * reciprocal(n)) >> 16;
  // The hue of the largest channel and how far the other two pull it.
  const auto [base, delta] = r > g ? (r >= b ? std::pair{0, b - g} : std::pair{170, g - r})
                                   : (g < b ? std::pair{170, g - r} : std::pair{85, r - b});
  // Red with equal green ties to the green base: 255, 255 and no blue give 85 - 42 = 43. Red with
  // equal blue takes the red base and gives 0 - 42, which the clamp turns into 0 instead of
  // wrapping round.
  const int hue = base - ((((diff >> 1) + 42 * delta) * reciprocal(diff)) >> 16);
  return {byte(hue), byte(saturation), byte(lightness)};
}

cv::Mat HslByDefinition(const cv::Mat3b& bgr) {
  cv::Mat3b hsl(bgr.size());
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b& p = bgr(y, x);
      const Triple8 value = HslByDefinition(p[0], p[1], p[2]);
      hsl(y, x) = {value[0], value[1], value[2]};
    }
  }
  return hsl;
}

// Random colours, after every colour whose channels are multiples of 51: grays, pure colours and
// every kind of tie.
TestPlane<Triple8> ColoursAndTies(Size size) {
  auto bgr = TestPlane<Triple8>::Random(size);
  // The index is read as three base-6 digits, blue first: 43 is 1, 1, 1, the gray of 51. A small
  // image gets only the first colours.
  for (int i = 0; i < 216 && i < size.area(); ++i) {
    bgr.at(i % size.width, i / size.width) = {static_cast<uint8_t>(i % 6 * 51),
                                              static_cast<uint8_t>(i / 6 % 6 * 51),
                                              static_cast<uint8_t>(i / 36 * 51)};
  }
  return bgr;
}

TEST(Hsl, FollowsItsIntegerArithmetic) {
  // Each channel over every value, the other two in steps of 15.
  for (int value = 0; value < 256; ++value) {
    // 255 is 17 * 15, so the steps reach both ends of the range.
    for (int i = 0; i < 256; i += 15) {
      for (int j = 0; j < 256; j += 15) {
        for (const auto& [b, g, r] : {std::array{value, i, j}, {i, value, j}, {i, j, value}}) {
          ASSERT_EQ(Hsl_FromBGRPixel(b, g, r), HslByDefinition(b, g, r))
              << b << ", " << g << ", " << r;
        }
      }
    }
  }
  EXPECT_EQ(Hsl_FromBGRPixel(90, 90, 90), (Triple8{170, 0, 90}));
  EXPECT_EQ(Hsl_FromBGRPixel(255, 0, 0), (Triple8{170, 255, 128}));
  EXPECT_EQ(Hsl_FromBGRPixel(0, 255, 0), (Triple8{85, 255, 128}));
  EXPECT_EQ(Hsl_FromBGRPixel(0, 0, 255), (Triple8{0, 255, 128}));
  EXPECT_EQ(Hsl_FromBGRPixel(255, 0, 255), (Triple8{0, 255, 128}));

  // Rows of up to eight pixels go one by one, longer ones by eights while more than eight remain.
  for (int width : {3, 8, 9, 16, 17, 37}) {
    // Width 9 leaves one pixel after a group of eight, 16 leaves eight to go singly, and 17 takes
    // two groups and one pixel.
    const auto bgr = ColoursAndTies({width, 11});
    TestPlane<Triple8> hsl(bgr.view().size());
    ASSERT_EQ(Hsl_FromBGR24(bgr, hsl), kOk);
    EXPECT_TRUE(Near(hsl.mat(), HslByDefinition(bgr.mat()))) << width;
    EXPECT_TRUE(hsl.PaddingIntact());
  }
  const auto bgr = ColoursAndTies(kSize);
  TestPlane<Triple8> hsl(kSize);
  EXPECT_EQ(Hsl_FromBGR24(bgr, hsl.view().CropRows(0, 2)), kUnsupported);
  EXPECT_EQ(Hsl_FromBGR24(bgr.view().Crop({0, 0, 2, 11}), hsl.view().Crop({0, 0, 2, 11})),
            kUnsupported);
  EXPECT_TRUE(hsl.Untouched());

  ASSERT_EQ(Hsl_FromBGR24(bgr, hsl), kOk);
  std::array<Triple8, 8> interleaved, byChannel;
  EightValues channels[3];
  // Separates the first eight pixels by channel: byte 7 is channel 1 of pixel 2. Both eight-pixel
  // forms must agree with the start of the converted row.
  for (int i = 0; i < 24; ++i) channels[i % 3][i / 3] = bgr.at(i / 3, 0)[i % 3];
  Hsl_FromBGR8(bgr.view().row(0).first<8>(), interleaved);
  Hsl_FromBGRChannels8(channels[0], channels[1], channels[2], byChannel);
  EXPECT_TRUE(std::ranges::equal(interleaved, hsl.view().row(0).first(8)));
  EXPECT_EQ(byChannel, interleaved);
}

TEST(Hsl, OtherFormatsGiveWhatTheirColoursDo) {
  // OpenCV widens 5-6-5 words with zeros, and turns full-range YCrCb into BGR with the same 14-bit
  // weights and rounding.
  auto words = TestPlane<uint16_t>::Random(kSize);
  // With all bits set, widening with zeros gives 248, 252, 248 and so HSL 85, 102, 250. Repeating
  // the top bits would give white, with hue 170 and no saturation.
  words.at(0, 0) = 0xFFFF;
  for (int code : {cv::COLOR_BGR5652BGR, cv::COLOR_BGR5652RGB}) {
    TestPlane<Triple8> hsl(kSize);
    // OpenCV names the word from its low bits, so its BGR565 is the layout that Hsl_FromRGB565
    // takes. The other code swaps red and blue.
    ASSERT_EQ((code == cv::COLOR_BGR5652BGR ? Hsl_FromRGB565 : Hsl_FromBGR565)(words, hsl), kOk);
    cv::Mat bgr;
    cv::cvtColor(AsMat(words.view().As<Pair8>()), bgr, code);
    EXPECT_TRUE(Near(hsl.mat(), HslByDefinition(bgr)));
    EXPECT_EQ(hsl.at(0, 0), HslByDefinition(248, 252, 248));
  }

  const TestImage i420 = TestImage::Random(TD_COLOR_FMT_I420, kSize);
  TestPlane<Triple8> hsl(kSize);
  ASSERT_EQ(Hsl_FromI420(i420, hsl), kOk);
  std::vector<cv::Mat> yvu{AsMat(i420.luma().Crop(Rect::Of(kSize / 2 * 2)))};
  // OpenCV expects Cr before Cb, hence plane 2 before plane 1. Nearest-neighbour doubling gives
  // all four pixels of a block the same chroma.
  for (int p : {2, 1}) {
    cv::resize(AsMat(i420.plane(p)), yvu.emplace_back(), {}, 2, 2, cv::INTER_NEAREST);
  }
  cv::Mat bgr;
  cv::merge(yvu, bgr);
  cv::cvtColor(bgr, bgr, cv::COLOR_YCrCb2BGR);
  // The odd last column and row have no chroma of their own, and stay unwritten.
  cv::Mat expected(hsl.mat().size(), CV_8UC3, cv::Scalar::all(test::kUnwritten));
  HslByDefinition(bgr).copyTo(expected(cv::Rect(0, 0, bgr.cols, bgr.rows)));
  EXPECT_TRUE(Near(hsl.mat(), expected));
  EXPECT_TRUE(hsl.PaddingIntact());
}

TEST(YuvLut, ClassifiesPixelsOrBlocks) {
  const auto table = TestPlane<int64_t>::Random({8192, 1});
  const YuvLut lut = table.view().row(0).first<8192>();
  const TestImage yuv = TestImage::Random(TD_COLOR_FMT_YUV422_PLANAR, kSize);
  const auto classOf = [&](int x, int y) -> uint8_t {
    // Three bits of luma and five of each chroma form the index: 200, 100, 50 give 6 * 1024 + 12 *
    // 32 + 6 = 6534, and the largest is 8191. Only the low byte of the table entry is kept.
    return lut[yuv.luma().at(x, y) / 32 * 1024 + yuv.plane(1).at(x / 2, y) / 8 * 32 +
               yuv.plane(2).at(x / 2, y) / 8];
  };
  const TestPlane<> blocks(kSize), pixels(kSize);
  const auto writingTo = [&](const TestPlane<>& classes) {
    // The classes are written through the fourth plane of the image record, so a copy of the
    // record is pointed at the wanted output.
    ImageRecord image = yuv;
    image.plane[3] = classes.view().data;
    image.pitch[3] = classes.view().pitch;
    return image;
  };
  EXPECT_EQ(YuvLut_MapBlocks(yuv, lut), kNullPointer);
  EXPECT_EQ(YuvLut_MapPixels(writingTo(pixels), lut, Rect{0, 0, 38, 1}), kUnsupported);
  ASSERT_EQ(YuvLut_MapPixels(writingTo(pixels), lut, Rect{3, 1, 37, 9}), kOk);
  ASSERT_EQ(YuvLut_MapBlocks(writingTo(blocks), lut), kOk);
  for (int y = 0; y < kSize.height; ++y) {
    for (int x = 0; x < kSize.width; ++x) {
      // Column 36 reads 0 although the rectangle includes it, as does everything outside. The
      // condition also keeps classOf from being asked for chroma column 18.
      EXPECT_EQ(pixels.at(x, y), (Rect{3, 1, 36, 9}.Contains(Point{x, y})) ? classOf(x, y) : 0);
      // Each block takes the class of its top left pixel. Unlike the per-pixel call, this one
      // leaves the odd last column and row unwritten.
      EXPECT_EQ(blocks.at(x, y), x < 36 && y < 10 ? classOf(x & ~1, y & ~1) : test::kUnwritten);
    }
  }
  EXPECT_TRUE(pixels.PaddingIntact());
}

TEST(MaskedTone, FollowsTheMasksFirstTwoRowsAndNeverWrapsChroma) {
  std::array<uint8_t, 256> inverted;
  // Filling from the back makes entry i equal to 255 - i, so luma 40 maps to 215.
  std::iota(inverted.rbegin(), inverted.rend(), 0);
  const uint8_t mask[] = {255, 255, 0, 0, 100, 0, 255, 255, 0, 0, 0, 28};
  std::vector<uint8_t> picture(6 * 4, 40);
  picture.insert(picture.end(), {200, 50, 200, 50, 150, 110, 254, 140, 254, 140, 100, 140});
  MaskedTone_AdjustNV21({6, 4, 6, 6, picture.data()}, ConstView8::Packed(mask, {6, 2}), inverted,
                        1024);
  std::vector<uint8_t> expected;
  // Each 2 x 2 block uses the mean of its mask values, and the two mask rows serve all four
  // picture rows. The last block has (100 + 28) / 4 = 32 and gives 40 + 175 * 32 / 256 = 61; a
  // full mask of 255 gives 214, just short of 215.
  for (int y = 0; y < 4; ++y) expected.insert(expected.end(), {214, 214, 40, 40, 61, 61});
  expected.insert(expected.end(), {204, 59, 200, 50, 153, 115, 255, 140, 254, 140, 100, 140});
  EXPECT_EQ(picture, expected);
}

}  // namespace
}  // namespace nimbrel::image

// The kernels that look at a window around each pixel, against OpenCV and brute force.
#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image/kernels/box_filter.h"
#include "image/kernels/canny.h"
#include "image/kernels/gradient.h"
#include "image/kernels/median.h"
#include "image/kernels/morphology.h"
#include "image/kernels/separable.h"
#include "image/kernels/smooth.h"
#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::image {
namespace {

using test::Near;
using test::SharedPool;
using test::TestPlane;

// Wider and narrower than a vector and than the windows, and lower than the number of bands.
constexpr Size kSizes[] = {{53, 37}, {16, 9}, {18, 2}, {9, 5}, {2, 7}, {1, 4}, {5, 1}, {1, 1}};

// A kernel under test takes an engine, which may be null, a band count, and its source and
// destination; an oracle computes the same result on plain matrices.
template <typename In, typename Out>
using Filter = std::function<void(ParallelEngine*, int, ConstView<In>, PlaneView<Out>)>;
using Oracle = std::function<void(const cv::Mat&, cv::Mat&)>;

// Runs a kernel on random planes of every size in kSizes, without and with a pool, and compares
// pixels and padding with the oracle. The type_identity_t keeps the filter out of template
// deduction, so lambdas and function names convert to it. Sizes with a side below smallestSide are
// skipped.
template <typename In = uint8_t, typename Out = In>
void ExpectAgreement(const char* name, const std::type_identity_t<Filter<In, Out>>& filter,
                     const Oracle& oracle, int smallestSide = 1) {
  for (Size size : kSizes) {
    if (std::min(size.width, size.height) < smallestSide) continue;
    const auto src = TestPlane<In>::Random(size);
    cv::Mat expected;
    oracle(src.mat().clone(), expected);
    for (ParallelEngine* pool : test::WithoutAndWithPool()) {
      // A fresh destination for each run, so the result of one run can't hide what the next leaves
      // unwritten.
      TestPlane<Out> dst(size, 5);
      filter(pool, 8, src, dst);
      EXPECT_TRUE(Near(dst.mat(), expected)) << name << ' ' << ToCv(size);
      EXPECT_TRUE(dst.PaddingIntact()) << name << ' ' << ToCv(size);
    }
  }
}

// An oracle from a rule for one pixel.
template <typename T = uint8_t>
Oracle PerPixel(const std::function<T(ConstView<T>, int, int)>& rule) {
  // Captures the rule by value, because the returned oracle outlives this call.
  return [=](const cv::Mat& src, cv::Mat& dst) {
    dst.create(src.size(), src.type());
    for (int y = 0; y < src.rows; ++y) {
      for (int x = 0; x < src.cols; ++x) dst.at<T>(y, x) = rule(ViewOf<T>(src), x, y);
    }
  };
}

// Reflects without repeating the edge pixel: in a row of 5, column -1 reads column 1 and column 5
// reads column 3. In a row of 1, every position reads column 0.
template <typename T>
T Mirrored(ConstView<T> plane, int x, int y) {
  return plane.at(cv::borderInterpolate(x, plane.width, cv::BORDER_REFLECT_101),
                  cv::borderInterpolate(y, plane.height, cv::BORDER_REFLECT_101));
}

// Takes its own copy to sort. The callers pass three or five values, so the middle one is the
// exact median.
uint8_t MedianOf(std::vector<uint8_t> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

TEST(BoxMean, IsTheWindowSumTimesARoundedDownReciprocal) {
  // Radius 60 gives a window of 121, wider than any of the planes, so the replicated border
  // supplies most of it.
  for (int radius : {0, 1, 3, 5, 60}) {
    const int side = 2 * radius + 1;
    ExpectAgreement(
        "box mean",
        [=](auto* pool, int, auto src, auto dst) { BoxMean_Filter(pool, src, dst, radius); },
        [=](const cv::Mat& src, cv::Mat& dst) {
          cv::Mat1i sums;
          cv::boxFilter(src, sums, CV_32S, {side, side}, {-1, -1}, false, cv::BORDER_REPLICATE);
          // Fixed point division with 22 fractional bits. For side 3 the reciprocal is 4194304 / 9
          // = 466033, and nine pixels of 255 give 2295 * 466033, which rounds back to 255. As the
          // reciprocal is rounded down, the product stays at or below 255 << 22 and fits an int.
          for (int& sum : sums) sum = (sum * ((1 << 22) / (side * side)) + (1 << 21)) >> 22;
          sums.convertTo(dst, CV_8U);
        });
  }
}

// Brute force window sums for three channels, with either mirrored or replicated borders.
Oracle WrappingSums(int radius, bool mirror) {
  return PerPixel<Tensor>([=](ConstView<Tensor> src, int x, int y) {
    Tensor sums{};
    for (int j = y - radius; j <= y + radius; ++j) {
      for (int i = x - radius; i <= x + radius; ++i) {
        const Tensor value = mirror ? Mirrored(src, i, j) : src.nearest(i, j);
        // The cast makes the addition unsigned, so it wraps modulo 2^32 where a signed sum would
        // overflow, which is undefined.
        for (int c = 0; c < 3; ++c) sums[c] = static_cast<uint32_t>(sums[c]) + value[c];
      }
    }
    return sums;
  });
}

TEST(TensorSums, MatchBruteForceAndWrap) {
  // The two kernels treat borders differently: the fixed 3 x 3 sum mirrors, while the one with a
  // radius repeats the edge pixel.
  ExpectAgreement<Tensor>("3 x 3", Tensor_BoxSum, WrappingSums(1, true));
  for (int radius : {0, 2, 4}) {
    ExpectAgreement<Tensor>(
        "radius",
        [=](auto* pool, int bands, auto src, auto dst) {
          Tensor_BoxSumRadius(pool, bands, src, dst, radius);
        },
        WrappingSums(radius, false));
  }
}

TEST(Gradient, IsSobelWithMirroredBorders) {
  // Sobel's defaults are a 3 x 3 window and mirrored borders. Its results lie within -1020 to 1020
  // for bytes, hence the signed 16 bit output.
  ExpectAgreement<uint8_t, int16_t>(
      "dx", Gradient_ComputeDx, [](auto& src, auto& dst) { cv::Sobel(src, dst, CV_16S, 1, 0); });
  ExpectAgreement<uint8_t, int16_t>(
      "dy", Gradient_ComputeDy, [](auto& src, auto& dst) { cv::Sobel(src, dst, CV_16S, 0, 1); });
}

Oracle Gaussian(int side) {
  return [=](auto& src, auto& dst) {
    // With sigma 0, OpenCV uses its fixed binomial weights for these sides: 1 2 1 over 4 and 1 4 6
    // 4 1 over 16.
    cv::GaussianBlur(src, dst, {side, side}, 0, 0, cv::BORDER_REPLICATE);
  };
}

TEST(Smooth, BinomialFiltersAreOpenCVs) {
  ExpectAgreement("3 x 3", Smooth3x3_Plane8, Gaussian(3));
  ExpectAgreement("5 x 5", Smooth5x5_Plane8, Gaussian(5));
  ExpectAgreement<Pair8>(
      "pairs",
      [](ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst) {
        // The pairs are passed as plain bytes, so a neighbour of the same channel is two bytes
        // away. The two channel oracle would expose any mixing of channels.
        SmoothSeparable<kBinomial5, 2>(pool, bands, src.As<uint8_t>(), dst.As<uint8_t>());
      },
      Gaussian(5));
}

TEST(Smooth, SevenTapsReadTheCentreBeyondARowsEnd) {
  ExpectAgreement("7 taps", Smooth7Tap_Plane8, PerPixel<uint8_t>([](ConstView8 src, int x, int y) {
                    // The taps add up to 256, so a 7 x 7 window weighs 65536. That is what the
                    // shift by 16 divides by, with 1 << 15 added first for rounding.
                    constexpr int kTaps[] = {8, 28, 56, 72, 56, 28, 8};
                    int sum = 1 << 15;
                    for (int j = -3; j <= 3; ++j) {
                      for (int i = -3; i <= 3; ++i) {
                        // Columns outside the row read the centre column, not the nearest edge: at
                        // x = 1, offset -2 reads column 1 where replication would read column 0.
                        // Rows above and below do use the nearest one.
                        const int column = x + i >= 0 && x + i < src.width ? x + i : x;
                        sum += kTaps[j + 3] * kTaps[i + 3] * src.nearest(column, y + j);
                      }
                    }
                    return sum >> 16;
                  }));
}

TEST(Morphology, MatchesOpenCVForEveryWindow) {
  cv::Mat1b disc = cv::Mat1b::zeros(9, 9);
  // Three overlapping rectangles form the disc: 27 cells of the wide bar, 28 more from the 7 x 7
  // square and the 2 tips of the upright bar make the 57 asserted below.
  for (cv::Rect part : {cv::Rect(0, 3, 9, 3), {1, 1, 7, 7}, {4, 0, 1, 9}}) disc(part) = 1;
  ASSERT_EQ(cv::countNonZero(disc), 57);

  const struct {
    cv::Mat element;
    Filter<uint8_t, uint8_t> dilate, erode;
  } cases[] = {{cv::Mat1b::ones(3, 3), Morph_Dilate3x3, Morph_Erode3x3},
               {cv::Mat1b::ones(7, 7), Max7x7_Plane8, Min7x7_Plane8},
               {disc, Kernel_Dilate3, Kernel_Erode3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element.cols);
    ExpectAgreement("dilate", c.dilate,
                    [&](auto& in, auto& out) { cv::dilate(in, out, c.element); });
    ExpectAgreement("erode", c.erode, [&](auto& in, auto& out) { cv::erode(in, out, c.element); });
  }
  const auto largest = [](ConstView<int32_t> src, int x, int y) {
    int32_t value = src.at(x, y);
    // Visits the nine neighbours, for example i = 5 at offset (1, 0). Clamping at the border
    // repeats a pixel that is already in the window, so it can't change the maximum.
    for (int i = 0; i < 9; ++i) value = std::max(value, src.nearest(x + i % 3 - 1, y + i / 3 - 1));
    return value;
  };
  ExpectAgreement<int32_t>("signed", Dilate3x3_I32, PerPixel<int32_t>(largest));
}

TEST(Median, SquareWindowsMatchOpenCV) {
  for (int size : {1, 3, 5, 7, 9, 17}) {
    SCOPED_TRACE(size);
    // Windows of five and more are compared just on planes at least that large, because on
    // narrower ones the kernel departs from OpenCV's replicated border, as a later test shows.
    ExpectAgreement(
        "median",
        [=](auto* pool, int bands, auto src, auto dst) {
          EXPECT_EQ(Median_Filter(pool, bands, src, dst, size), Status::kOk);
        },
        [=](auto& src, auto& dst) { cv::medianBlur(src, dst, size); }, size > 3 ? size : 1);
  }
}

TEST(Median, FindsTheExtremesOfTheRange) {
  auto src = TestPlane<>::Random({40, 12});
  // Leaves nothing but 0 and 255, so every median has to be found at one end of the value range.
  cv::threshold(src.mat(), src.mat(), 127, 255, cv::THRESH_BINARY);
  TestPlane<> dst({40, 12});
  ASSERT_EQ(Median_Filter(nullptr, 1, src, dst, 7), Status::kOk);
  cv::Mat expected;
  cv::medianBlur(src.mat().clone(), expected, 7);
  EXPECT_TRUE(Near(dst.mat(), expected));
}

TEST(Median, AWindowWiderThanThePlaneLeansOnTheFirstColumn) {
  TestPlane<> src({3, 3});
  for (int y = 0; y < 3; ++y) std::ranges::copy(std::array{10, 20, 30}, src.view().rowData(y));
  TestPlane<> dst({3, 3});
  ASSERT_EQ(Median_Filter(SharedPool(), 8, src, dst, 7), Status::kOk);
  // A replicated border would give medians of 10, 20 and 30 across each row; the kernel is
  // expected to give the first column's 10 everywhere.
  EXPECT_TRUE(Near(dst.mat(), cv::Mat1b(3, 3, 10)));
}

TEST(Median, RefusedSizesLeaveTheDestinationAlone) {
  const auto src = TestPlane<>::Random({20, 2});
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    // Negative, zero and even sizes are refused, and so is 7 here, on a plane two rows high.
    for (int size : {-3, 0, 2, 7}) {
      TestPlane<> dst({20, 2});
      EXPECT_EQ(Median_Filter(pool, 8, src, dst, size), Status::kInvalidArgument);
      EXPECT_TRUE(dst.Untouched());
    }
  }
}

TEST(Median, CrossAndCornerMatchSorting) {
  ExpectAgreement("cross", Median_Cross5, PerPixel<uint8_t>([](ConstView8 src, int x, int y) {
                    // The pixel and its four direct neighbours. At the left edge both side
                    // neighbours mirror to column 1, which then counts twice.
                    return MedianOf({src.at(x, y), Mirrored(src, x - 1, y), Mirrored(src, x + 1, y),
                                     Mirrored(src, x, y - 1), Mirrored(src, x, y + 1)});
                  }));
  ExpectAgreement("corner", Median_Corner3, PerPixel<uint8_t>([](ConstView8 src, int x, int y) {
                    // The pixel, the one to its right and the one below. In the last column the
                    // right neighbour is the pixel itself, so the median is that pixel; in the
                    // last row the one below mirrors to the row above.
                    return MedianOf({src.at(x, y), src.nearest(x + 1, y), Mirrored(src, x, y + 1)});
                  }));
}

// Random weights, with scattered zeros and a stretch of nothing else.
TestPlane<> PatchyWeights(Size size) {
  auto weights = TestPlane<>::Random(size, 7);
  // Shares its pixels with the plane, so the zeros written through it end up in the returned
  // weights.
  cv::Mat mat = weights.mat();
  mat.setTo(0, mat < 80);
  // For a 60 x 31 map this clears columns 0 to 39 of rows 10 to 14, a stretch where a kernel finds
  // nothing selected for many pixels in a row.
  mat.rowRange(size.height / 3, size.height / 2).colRange(0, size.width * 2 / 3) = 0;
  return weights;
}

// Shared by the two tests below. In the 30 x 6 and 5 x 30 cases a window of 7 fits nowhere, so the
// destination has to stay entirely as it was.
constexpr struct {
  Size size;
  int radius;
} kSelectiveCases[] = {{{60, 31}, 3}, {{61, 31}, 3}, {{61, 30}, 4}, {{60, 13}, 4},
                       {{45, 20}, 2}, {{15, 12}, 3}, {{30, 6}, 3},  {{5, 30}, 3}};

TEST(MedianMasked, ReplacesOnlySelectedPixelsWithWholeWindows) {
  for (const auto& c : kSelectiveCases) {
    const auto src = TestPlane<>::Random(c.size);
    const auto mask = PatchyWeights(c.size);
    auto dst = TestPlane<>::Random(c.size, 2);
    cv::Mat1b medians;
    cv::medianBlur(src.mat().clone(), medians, 2 * c.radius + 1);
    // Begins as the destination's random content, so both unselected pixels and the margin must
    // keep their old values.
    cv::Mat1b expected = dst.mat().clone();
    for (int y = c.radius; y < c.size.height - c.radius; ++y) {
      for (int x = c.radius; x < c.size.width - c.radius; ++x) {
        if (mask.at(x, y) != 0) expected(y, x) = medians(y, x);
      }
    }
    Median_Masked(SharedPool(), 16, src, mask, dst, c.radius);
    EXPECT_TRUE(Near(dst.mat(), expected)) << ToCv(c.size);
  }
}

TEST(MedianWeightedBlend, BlendsPairsAndStaysInsideASmallWeightMap) {
  for (const auto& c : kSelectiveCases) {
    const auto src = TestPlane<>::Random(c.size);
    // Smaller than half the plane on purpose of the lookup below: a plane 60 wide gets 24 weight
    // columns, while x / 2 runs to 29, so pixels from 48 on read the last column.
    const auto weight = PatchyWeights({c.size.width * 2 / 5, c.size.height * 2 / 5});
    cv::Mat1b medians;
    cv::medianBlur(src.mat().clone(), medians, 2 * c.radius + 1);
    for (ParallelEngine* pool : test::WithoutAndWithPool()) {
      auto dst = TestPlane<>::Random(c.size, 2);
      cv::Mat1b expected = dst.mat().clone();
      for (int y = c.radius; y < c.size.height - c.radius; ++y) {
        for (int x = 0; x < c.size.width; ++x) {
          const int w = weight.view().nearest(x / 2, y / 2);
          // Pixels are handled in pairs, and a pair is skipped when either window leaves the
          // plane. With radius 3 and width 60, pixel 3 would fit but its partner 2 doesn't, so
          // columns 4 to 55 are replaced.
          if (w == 0 || (x & ~1) < c.radius || (x | 1) + c.radius >= c.size.width) continue;
          const int blended = ((255 - w) * dst.at(x, y) + w * medians(y, x) + 128) >> 8;
          // The two paths differ: with a pool the median is blended by weight, without one any
          // nonzero weight takes the plain median.
          expected(y, x) = pool != nullptr ? blended : medians(y, x);
        }
      }
      Median_WeightedBlend(pool, 16, src, weight, dst, c.radius);
      EXPECT_TRUE(Near(dst.mat(), expected)) << ToCv(c.size);
    }
  }
}

TEST(Canny, EachBandIsOpenCVsDetectorOnThatBandsDerivatives) {
  for (Size size : {Size{75, 50}, {20, 3}, {1, 9}, {1, 1}}) {
    auto src = TestPlane<>::Random(size);
    cv::GaussianBlur(src.mat().clone(), src.mat(), {7, 7}, 0);
    cv::Mat dx;
    cv::Mat dy;
    // Derivatives come from the whole plane, so rows at a band's edge still see their neighbours
    // across it.
    cv::Sobel(src.mat().clone(), dx, CV_16S, 1, 0);
    cv::Sobel(src.mat().clone(), dy, CV_16S, 0, 1);
    for (ParallelEngine* pool : test::WithoutAndWithPool()) {
      for (bool l2 : {false, true}) {
        TestPlane<> edges(size);
        Canny_Detect(pool, 9, src, edges, {40, 110, l2});
        // Nine bands are requested, but the result with a pool is expected to match a split into
        // four, and without one a single band. The null engine is for this comparison loop, not
        // for the kernel.
        ForBands(nullptr, pool != nullptr ? 4 : 1, size.height, [&](Rows rows) {
          const cv::Range band(rows.top, rows.bottom);
          cv::Mat expected;
          // The band's derivatives are cloned, so the detector sees no rows beyond it: edge
          // thinning and the linking of weak edges stop at the band's border.
          cv::Canny(dx.rowRange(band).clone(), dy.rowRange(band).clone(), expected, 40, 110, l2);
          EXPECT_TRUE(Near(edges.mat().rowRange(band), expected)) << ToCv(size) << ' ' << l2;
        });
        EXPECT_TRUE(edges.PaddingIntact());
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::image

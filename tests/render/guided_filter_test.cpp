/*
 * Checks the guided filter against a slow reference that solves one least-squares system per
 * window in double precision, then checks its calls when arguments are refused or memory runs out.
 * The reference shrinks guide and input, fits each input channel to the guide's channels, averages
 * the fitted coefficients, enlarges them and applies them to the full-size guide. A filter goes
 * through Init, then Create with a guide, then Filter, and the tests keep that order because
 * Filter works from the guide that the last Create left behind.
 */
#include "render/guided/guided_filter.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "render/guided/box_mean.h"
#include "runner/faults.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::render {
namespace {

using enum GuidedFilterMode;
using test::Near;
using test::TestImage;
using test::TestPlane;

constexpr uint32_t kGray = TD_COLOR_FMT_GRAY;
constexpr uint32_t kColour = TD_COLOR_FMT_BGR24;
// Neither side divides by 3 and the width is odd, so subsampling has remainders to drop: a step of
// 3 gives 17 x 12, a step of 2 gives 26 x 19.
constexpr Size kSize{53, 38};

cv::Mat PixelsOf(const ImageRecord& image) {
  return image::Image_ToMatHeader(image.plane[0], image::SizeOf(image), image.pitch[0],
                                  image.format == kGray ? CV_8UC1 : CV_8UC3);
}

TestImage Textured(uint32_t format, uint32_t seed) {
  TestImage image(format, kSize);
  cv::Mat texture = test::MakeTexture(kSize, seed);
  if (format == kGray) cv::cvtColor(texture, texture, cv::COLOR_BGR2GRAY);
  // The header from PixelsOf must match the texture in size and type. Then copyTo writes into the
  // image's own pixels; otherwise it would give the temporary header a new buffer and leave the
  // image as it was. Hence the conversion to gray first.
  texture.copyTo(PixelsOf(image));
  return image;
}

cv::Mat1d Mean(const cv::Mat& plane, int radius) {
  cv::Mat1d values, mean;
  plane.convertTo(values, CV_64F);
  // The mean divides by the whole window even at the border, where edge pixels are repeated.
  // Radius 0 makes a 1 x 1 window and returns the values as they are.
  cv::blur(values, mean, {2 * radius + 1, 2 * radius + 1}, {-1, -1}, cv::BORDER_REPLICATE);
  return mean;
}

cv::Mat1d Resized(const cv::Mat1d& plane, cv::Size size) {
  cv::Mat1d result;
  cv::resize(plane, result, size);
  return result;
}

// Channels as doubles, on a grid of the given size.
std::vector<cv::Mat1d> Channels(const cv::Mat& picture, cv::Size size) {
  cv::Mat resized;
  // The picture is resized while still 8-bit, so coarse planes hold whole levels. Converting to
  // doubles first would keep fractions and change the fit.
  cv::resize(picture, resized, size, 0, 0, cv::INTER_LINEAR_EXACT);
  resized.convertTo(resized, CV_64F);
  std::vector<cv::Mat1d> channels;
  cv::split(resized, channels);
  return channels;
}

// The slopes and, last, the offset of every window, each from a linear system of its own.
std::vector<cv::Mat1d> Fit(std::vector<cv::Mat1d> terms, const cv::Mat1d& input, int radius,
                           double eps) {
  // The plane of ones is the term whose coefficient is the offset. With it, a gray guide gives n =
  // 2 unknowns and a colour guide n = 4.
  terms.emplace_back(input.size(), 1.0);
  const int n = static_cast<int>(terms.size());
  std::vector<cv::Mat1d> moments, fit;
  for (const cv::Mat1d& a : terms) {
    // The order of the pushes matters: n products and then the one with the input make a row of
    // the n x (n + 1) system, which is later filled by a single running index. For a gray guide g
    // and input p the rows are (gg, g, gp) and (g, 1, p), all as means.
    for (const cv::Mat1d& b : terms) moments.push_back(Mean(a.mul(b), radius));
    moments.push_back(Mean(a.mul(input), radius));
    fit.emplace_back(input.size());
  }
  cv::Mat1d system(n, n + 1), solution;
  for (int p = 0; p < static_cast<int>(input.total()); ++p) {
    for (int k = 0; k < n * (n + 1); ++k) system(k) = moments[k](p);
    // The last diagonal entry is left out, so the slopes are damped but the offset is not. For a
    // gray guide this gives the slope covariance / (variance + eps).
    for (int i = 0; i + 1 < n; ++i) system(i, i) += eps;
    cv::solve(system.colRange(0, n), system.col(n), solution);
    for (int i = 0; i < n; ++i) fit[i](p) = solution(i);
  }
  return fit;
}

cv::Mat Reference(const cv::Mat& guide, const cv::Mat& src, ZebGuidedFilterParam param) {
  // Both divisions drop the remainder. A radius of 2 with a subsample of 3 becomes 0, where each
  // window has no variance: the slopes are 0 and the offset is the input itself.
  const cv::Size coarse = guide.size() / param.subsample;
  const int radius = param.radius / param.subsample;
  const std::vector<cv::Mat1d> fullGuide = Channels(guide, guide.size());
  std::vector<cv::Mat> result;
  for (const cv::Mat1d& input : Channels(src, coarse)) {
    const std::vector<cv::Mat1d> fit = Fit(Channels(guide, coarse), input, radius, param.eps);
    cv::Mat1d output = Resized(Mean(fit.back(), radius), guide.size());
    for (size_t g = 0; g < fullGuide.size(); ++g) {
      output += Resized(Mean(fit[g], radius), guide.size()).mul(fullGuide[g]);
    }
    // Subtracting 0.4999 before convertTo rounds makes it cut off the fraction: 7.9 becomes 7. A
    // value a hair under a whole number through rounding error, such as 7.99995, still counts as
    // 8.
    output.convertTo(result.emplace_back(), CV_8U, 1, -0.4999);
  }
  cv::Mat merged;
  cv::merge(result, merged);
  return merged;
}

GuidedFilterPtr MakeFilter(GuidedFilterMode mode) {
  GuidedFilterPtr filter;
  // EXPECT rather than ASSERT, since ASSERT macros only compile in functions that return void.
  EXPECT_EQ(ZebGuidedFilter_Init(filter, mode), Status::kOk);
  return filter;
}

TEST(GuidedFilter, MatchesLeastSquaresInDoublePrecision) {
  const struct {
    GuidedFilterMode mode;
    uint32_t guide, input;
    ZebGuidedFilterParam param;
  } cases[] = {
      {kFull, kGray, kGray, {3, 20, 1}},
      {kFull, kColour, kColour, {5, 650.25f, 1}},
      {kSubsampled, kGray, kColour, ZebGuidedFilter_GetDefaultParam()},
      {kSubsampled, kColour, kGray, {7, 6.5025f, 2}},
      {kSubsampled, kColour, kGray, {2, 100, 3}},  // Windows of a single pixel.
      {kSubsampled, kGray, kGray, {60, 100, 1}},   // Windows larger than the picture.
  };
  for (const auto& [mode, guideFormat, format, param] : cases) {
    SCOPED_TRACE(param.radius);
    const TestImage guide = Textured(guideFormat, 1), src = Textured(format, 2);
    const GuidedFilterPtr filter = MakeFilter(mode);
    const int channels = PixelsOf(src).channels();
    ASSERT_EQ(ZebGuidedFilter_Create(nullptr, *filter, guide, param, channels), Status::kOk);
    const TestImage dst(format, kSize);
    ASSERT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, src, dst), Status::kOk);
    const cv::Mat expected = Reference(PixelsOf(guide), PixelsOf(src), param);
    EXPECT_TRUE(Near(PixelsOf(dst), expected, param.subsample == 1 ? 1 : 2));
    // Levels differ by whole numbers, so a mean error below 0.15 means that more than 85% of the
    // values match exactly. The tolerance above alone would let a constant bias of one level pass.
    EXPECT_LT(cv::norm(PixelsOf(dst), expected, cv::NORM_L1), 0.15 * channels * kSize.area());
    EXPECT_TRUE(dst.PaddingIntact());

    // Once more, in place and on a pool.
    ASSERT_EQ(ZebGuidedFilter_Filter(test::SharedPool(), *filter, src, src), Status::kOk);
    // This run has to come last, as it overwrites src, which the reference reads.
    EXPECT_TRUE(Near(src, dst));
  }
}

TEST(GuidedFilter, AFlatGuideWithoutRegulariserGivesNoBlackPixels) {
  for (uint32_t format : {kGray, kColour}) {
    const TestImage guide(format, kSize), image(kGray, kSize);
    Fill(guide.luma(), 0);
    const GuidedFilterPtr filter = MakeFilter(kFull);
    // 1e-42 is above 0 yet below the smallest normal float, about 1.2e-38. Where arithmetic
    // flushes such values to 0, a flat guide would make the slope 0 / 0.
    ASSERT_EQ(ZebGuidedFilter_Create(nullptr, *filter, guide, {2, 1e-42f, 1}, 1), Status::kOk);
    ASSERT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, image, image), Status::kOk);
    EXPECT_TRUE(Near(image, TestImage(kGray, kSize), 1));
  }
}

TEST(GuidedFilter, BoxMeansOfProductsDoNotOverflowInLargeWindows) {
  const auto products = TestPlane<uint16_t>::Random({9, 20});
  // Radius 200 spans 401 x 401 = 160801 values of up to 65535, a sum of up to about 1.05e10, which
  // 32 bits cannot hold.
  for (int radius : {0, 90, 200}) {
    TestPlane<float> means({9, 20});
    GuidedFilter_BoxMeanU16(test::SharedPool(), products, means, radius);
    EXPECT_TRUE(Near(means.mat(), cv::Mat1f(Mean(products.mat(), radius)), 0.02));
  }
}

TEST(GuidedFilter, AFailedCreateLeavesNoGuide) {
  const TestImage gray = Textured(kGray, 1), nv21(TD_COLOR_FMT_NV21, kSize), dst(kGray, kSize);
  ImageRecord shortRows = gray;
  shortRows.pitch[0] = kSize.width - 1;
  const struct {
    ImageRecord guide;
    ZebGuidedFilterParam param;
    int channels;
    Status status;
  } cases[] = {
      {nv21, {}, 1, Status::kUnsupported},
      {gray, {}, 4, Status::kUnsupported},
      {gray, {}, 0, Status::kInvalidArgument},
      {shortRows, {}, 1, Status::kInvalidArgument},
      {gray, {.radius = 0}, 1, Status::kInvalidArgument},
      {gray, {.radius = INT32_MAX}, 1, Status::kInvalidArgument},
      {gray, {.eps = 0}, 1, Status::kInvalidArgument},
      {gray, {.subsample = 0}, 1, Status::kInvalidArgument},
      {gray, {.subsample = kSize.height + 1}, 1, Status::kInvalidArgument},
  };
  const GuidedFilterPtr filter = MakeFilter(kSubsampled);
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // A good guide is set before each bad Create, so the refusal by Filter below shows that the
    // failed call dropped the earlier guide too.
    ASSERT_EQ(ZebGuidedFilter_Create(nullptr, *filter, gray, {}, 1), Status::kOk);
    EXPECT_EQ(ZebGuidedFilter_Create(nullptr, *filter, c.guide, c.param, c.channels), c.status);
    EXPECT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, gray, dst), Status::kInvalidArgument);
  }
  EXPECT_TRUE(dst.Untouched());
}

TEST(GuidedFilter, RefusesOtherPicturesAndReportsOnlyWorkThatBegan) {
  const TestImage gray(kGray, kSize), colour(kColour, kSize), nv21(TD_COLOR_FMT_NV21, kSize);
  const TestImage small(kGray, {8, 8});
  // Capturing starts before Init and ends after the reset, so that the lines of both Init and
  // Uninit are caught.
  testing::internal::CaptureStdout();
  GuidedFilterPtr filter = MakeFilter(kFull);
  // A refused Init prints nothing and leaves the existing filter usable, as the next call shows.
  EXPECT_EQ(ZebGuidedFilter_Init(filter, GuidedFilterMode{3}), Status::kInvalidArgument);
  EXPECT_EQ(ZebGuidedFilter_Create(nullptr, *filter, colour, {.subsample = 0}, 1), Status::kOk);
  EXPECT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, nv21, nv21), Status::kUnsupported);
  EXPECT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, nv21, gray), Status::kInvalidArgument);
  EXPECT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, gray, small), Status::kInvalidArgument);
  EXPECT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, small, small), Status::kInvalidArgument);
  EXPECT_EQ(ZebGuidedFilter_Filter(nullptr, *filter, colour, colour), Status::kInvalidArgument);
  filter.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "========== ZebGuidedFilter_Init   Finished ==========\n"
            ".......... ZebGuidedFilter_Create Finished ..........\n"
            ".......... ZebGuidedFilter_Filter Failed, ErrorCode(2) ..........\n"
            ".......... ZebGuidedFilter_Filter Failed, ErrorCode(2) ..........\n"
            "========== ZebGuidedFilter_Uninit Finished ==========\n");
}

TEST(GuidedFilter, LackOfMemoryAnywhereLeavesTheDestinationUntouched) {
  const TestImage picture = TestImage::Random(kColour, {8, 6}), dst(kColour, picture.size());
  ParallelEngine* const pool = test::SharedPool();
  const auto run = [&] {
    GuidedFilterPtr filter;
    NIMBREL_RETURN_IF_ERROR(ZebGuidedFilter_Init(filter, kSubsampled));
    NIMBREL_RETURN_IF_ERROR(ZebGuidedFilter_Create(pool, *filter, picture, {.subsample = 2}, 3));
    return ZebGuidedFilter_Filter(pool, *filter, picture, dst);
  };
  // Fails one allocation further on each round, until a round ends without reaching the n-th. That
  // round alone writes dst, so a single dst serves the whole loop.
  for (int n = 0;; ++n) {
    const test::FailNth fault(test::Resource::kPlatformMemory, n);
    const Status status = run();
    EXPECT_EQ(status, fault.struck() ? Status::kNoMemory : Status::kOk);
    EXPECT_EQ(dst.Untouched(), fault.struck());
    if (!fault.struck()) break;
  }
}

}  // namespace
}  // namespace nimbrel::render

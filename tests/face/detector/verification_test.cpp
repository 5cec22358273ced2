// The patch that a tracked face is verified in.
#include "face/detector/verification.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "image/mat_bridge.h"
#include "support/planes.h"

namespace nimbrel::face {
namespace {

using test::Near;
using test::TestPlane;

// patch(u, v) = source(cx - 25 f + (u + 0.5) f - 0.5, likewise), bilinear.
cv::Mat Expected(const cv::Mat& source, int cx, int cy, float factor) {
  const double f = static_cast<int>(factor * 1024) / 1024.0;
  const double offset = (25 * static_cast<int>(factor * 1024) + 512) / 1024;
  const cv::Matx23d map(f, 0, cx - offset + 0.5 * f - 0.5, 0, f, cy - offset + 0.5 * f - 0.5);
  cv::Mat patch;
  cv::warpAffine(source, patch, map, {kPatchSide, kPatchSide},
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  return patch;
}

TEST(VerificationTest, PatchIsTheFaceResampledAboutItsCentre) {
  const TestPlane<> source = TestPlane<>::Random({160, 120}, 5);
  cv::Mat smooth;
  cv::GaussianBlur(source.mat(), smooth, {0, 0}, 2.0);
  smooth.copyTo(source.mat());
  for (const auto& [cx, cy, factor] : {std::tuple{80, 60, 1.0f}, {70, 50, 1.7f}, {90, 60, 2.3f}}) {
    TestPlane<> patch({kPatchSide, kPatchSide}, 0);
    Fill(patch.view(), uint8_t{0});
    SamplePatch(source, cx, cy, factor, patch);
    EXPECT_TRUE(Near(patch.mat(), Expected(source.mat(), cx, cy, factor), 2)) << factor;
  }
}

TEST(VerificationTest, WhatLiesBeyondTheSourceStaysBlack) {
  // A face at the top-left corner, and one at the bottom-right corner.
  const TestPlane<> source =
      TestPlane<>::CopyOf(image::ViewOf<uint8_t>(cv::Mat1b(60, 80, uint8_t{200})));
  for (const auto& [cx, cy] : {std::pair{3, 2}, {78, 58}}) {
    TestPlane<> patch({kPatchSide, kPatchSide}, 0);
    Fill(patch.view(), uint8_t{0});
    SamplePatch(source, cx, cy, 1.2f, patch);
    const cv::Mat written = patch.mat() != 0;
    const cv::Rect inside = cv::boundingRect(written);
    EXPECT_EQ(cv::countNonZero(written), inside.area());  // One block of the source's pixels.
    EXPECT_GT(inside.area(), 100);
    EXPECT_LT(inside.area(), 50 * 50 / 2);
    EXPECT_EQ(cv::countNonZero(patch.mat()(inside) != 200), 0);
  }
}

}  // namespace
}  // namespace nimbrel::face

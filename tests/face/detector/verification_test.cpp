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

// A pair confirms a face: the mask is cleared under the mean box widened by (40 * 307) >> 11 = 5
// on every side, and the face is tracked with the view of the cluster that holds a hit of the
// first cascade.
TEST(VerificationTest, APairOfAlikeHitsIsTrackedWithItsSkinCleared) {
  struct Case {
    int32_t earlierView;
    int32_t trackedView;
  };
  for (const Case c :
       {Case{ViewCode(1, 0), ViewCode(1, -1)}, Case{ViewCode(1, 2), ViewCode(1, 2)}}) {
    SCOPED_TRACE(c.earlierView);
    Plane8 mask = Plane8::Filled({100, 80}, 1);
    TrackList tracks;
    tracks.faces.resize(35);
    tracks.maxFaces = 5;
    const UpdateContext context = {1, {200, 160}, mask};
    Candidates hits, faces, parked;
    int nextPair = 1;
    hits.push_back({40, c.earlierView, 40, 40, 40, 0, 1});
    EXPECT_FALSE(PairAndTrack(context, tracks, hits, nextPair, faces, parked));
    hits.push_back(
        {10, ViewCode(1, 3), 140, 40, 40, 0, 1});  // Not alike: a pair number of its own.
    EXPECT_FALSE(PairAndTrack(context, tracks, hits, nextPair, faces, parked));
    EXPECT_EQ(hits[0].height, 1);
    EXPECT_EQ(hits[1].height, 2);
    EXPECT_EQ(tracks.count, 0);

    hits.push_back({60, ViewCode(1, 1), 42, 41, 40, 0, 1});
    ASSERT_TRUE(PairAndTrack(context, tracks, hits, nextPair, faces, parked));
    EXPECT_EQ(hits[0].height, -1);
    EXPECT_EQ(hits[2].height, -1);
    // The mean of 40 and 42, of 40 and 41 (rounded up), and of the sides.
    ASSERT_EQ(tracks.count, 1);
    EXPECT_EQ(tracks.faces[0].box, (PixelBox{41, 41, 80, 80}));
    EXPECT_EQ(tracks.faces[0].viewCode, c.trackedView);
    EXPECT_TRUE(faces.empty());
    // The box 36, 36 of 50 in mask pixels: columns 18 to 42, rows 18 to 41 (the last row of such
    // a square is left, as under every face).
    const cv::Mat cleared = image::AsMat(mask.view()) == 0;
    EXPECT_EQ(cv::boundingRect(cleared), cv::Rect(18, 18, 25, 24));
    EXPECT_EQ(cv::countNonZero(cleared), 25 * 24);

    // A hit alike to one already paired confirms nothing.
    hits.push_back({90, ViewCode(1, 1), 41, 40, 40, 0, 1});
    EXPECT_FALSE(PairAndTrack(context, tracks, hits, nextPair, faces, parked));
    EXPECT_EQ(hits.back().height, -1);
    EXPECT_EQ(tracks.count, 1);
  }
}

}  // namespace
}  // namespace nimbrel::face

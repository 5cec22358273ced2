/*
 * Checks integral images, single response layers and the keypoint search built on them, using a
 * drawn scene of four bright blobs at known positions. The fast Hessian tests follow one order:
 * make the integral image, hand it to the state, set the parameters, then ask for keypoints, which
 * also fills the state's layers. `FindsTheBlobs` judges the result in both directions, so strays
 * and missed blobs fail alike.
 */
#include "stereo/facilities/hessian_layers.h"

#include <cmath>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using test::TestPlane;

// Bright round blobs on a dark ground, at known places.
constexpr Point kBlobs[] = {{30, 30}, {90, 34}, {52, 70}, {120, 80}};

// The scene is 150 wide and 112 high; cv::Mat takes rows first. The slight blur softens the jagged
// rims of the circles. A kernel size of zero lets OpenCV derive it from the sigma of 1.
cv::Mat BlobScene(int radius) {
  cv::Mat scene(112, 150, CV_8U, cv::Scalar(40));
  for (const Point& p : kBlobs) cv::circle(scene, {p.x, p.y}, radius, cv::Scalar(220), cv::FILLED);
  cv::GaussianBlur(scene, scene, {0, 0}, 1.0);
  return scene;
}

// Blobs respond with about 6e7, the rings around them with 2e5.
constexpr int kBlobResponse = 1000000;

// Whether every keypoint lies near a blob and every blob has one.
testing::AssertionResult FindsTheBlobs(const std::vector<SurfKeypoint>& keypoints, float reach) {
  for (const SurfKeypoint& k : keypoints) {
    // Distance is Euclidean and inclusive. Several keypoints at one blob are accepted, while an
    // empty list passes this loop and fails the next.
    const bool near = std::ranges::any_of(
        kBlobs, [&](Point p) { return std::hypot(k.x - p.x, k.y - p.y) <= reach; });
    if (!near) return testing::AssertionFailure() << "stray keypoint at " << k.x << "," << k.y;
  }
  for (const Point& p : kBlobs) {
    const bool found = std::ranges::any_of(keypoints, [&](const SurfKeypoint& k) {
      return std::hypot(k.x - p.x, k.y - p.y) <= reach;
    });
    if (!found) return testing::AssertionFailure() << "no keypoint at " << p.x << "," << p.y;
  }
  return testing::AssertionSuccess();
}

TEST(IntegralImageCreate, SumsGrayPicturesOnly) {
  const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
  IntegralImage integral;
  ASSERT_EQ(IntegralImage_CreateFromGray(ConstView8::Packed(pixels, {3, 2}), integral),
            Status::kOk);
  // Each entry sums the rectangle from the top left corner up to and including its own pixel: the
  // middle of the second row is 1 + 2 + 4 + 5 = 12. There is no extra row or column of zeros.
  EXPECT_THAT(integral.pixels(), testing::ElementsAre(1, 3, 6, 5, 12, 21));

  const TestPlane<Triple8> colour({3, 2});
  EXPECT_EQ(IntegralImage_Create(image::RecordOf(TD_COLOR_FMT_BGR24, colour.view()), integral),
            Status::kInvalidArgument);
  // A gray format alone is not enough: this record has no pixel pointers.
  EXPECT_EQ(IntegralImage_Create(ImageRecord{TD_COLOR_FMT_GRAY, 3, 2, {}, {}}, integral),
            Status::kInvalidArgument);
  // The refused calls left the size of the earlier result in place.
  EXPECT_EQ(integral.size(), (Size{3, 2}));
}

TEST(ResponseLayer, HoldsNothingWhereTheFilterDoesNotFitAndReadsAcrossScales) {
  const cv::Mat scene = BlobScene(3);
  IntegralImage integral;
  ASSERT_EQ(IntegralImage_CreateFromGray(image::ViewOf<uint8_t>(scene), integral), Status::kOk);
  // Step 2 over 150 x 112 pixels gives 75 x 56 cells, and cell c looks at pixel 2c. Responses are
  // stored row by row, hence r * 75 + c below.
  ResponseLayer fine = ResponseLayer_Create(75, 56, 2, 15);
  ResponseLayer_Fill(fine, integral.view());
  // A 15-pixel filter needs 7 pixels and the first row or column on each side: cells 0 to 3.
  for (int r = 0; r < fine.height; ++r) {
    for (int c : {0, 1, 2, 3, 71, 72, 73, 74}) ASSERT_EQ(fine.responses[r * 75 + c], 0);
  }
  EXPECT_GT(fine.responses[15 * 75 + 15], 0);              // The blob at (30, 30).
  EXPECT_EQ(ResponseLayer_GetTraceSign(fine, 15, 15), 0);  // Bright on dark.

  const ResponseLayer coarse = ResponseLayer_Create(37, 28, 4, 27);
  // The coarse layer is never filled; it serves only for its dimensions. It is half as wide as the
  // fine one, so its cell 7 reads cell 14, and both stand for pixel 28 (7 * 4 = 14 * 2).
  EXPECT_EQ(ResponseLayer_GetResponse(fine, 7, 7, coarse), fine.responses[14 * 75 + 14]);
}

TEST(FastHessian, FindsBlobsOverTheLadderOfFilters) {
  const cv::Mat scene = BlobScene(3);
  IntegralImage integral;
  ASSERT_EQ(IntegralImage_CreateFromGray(image::ViewOf<uint8_t>(scene), integral), Status::kOk);
  FastHessianState state;
  FastHessian_SetImage(state, integral);
  FastHessian_SetParams(state, 3, 9, 2, kBlobResponse);
  EXPECT_EQ(state.layerParameter, 4);
  const std::vector<SurfKeypoint> keypoints = FastHessian_GetIpoints(state, 100);
  EXPECT_EQ(state.layers.size(), 7u);
  EXPECT_EQ(state.layers[3].step, 4);
  EXPECT_TRUE(FindsTheBlobs(keypoints, 2));
  // The blobs share one radius, so the same 15-pixel filter must win for each of them.
  for (const SurfKeypoint& k : keypoints) EXPECT_FLOAT_EQ(k.scale, 0.1333f * 15);

  // Fewer places than there are peaks: exactly that many.
  FastHessian_SetParams(state, 1, 4, 1, 0);
  // A threshold of 0 lets weak peaks through too, so there are more candidates than the 10 places.
  // The state keeps its image from above.
  EXPECT_EQ(FastHessian_GetIpoints(state, 10).size(), 10u);
  EXPECT_EQ(FastHessian_GetIpointsSingleScale(state, 10).size(), 10u);
}

TEST(FastHessian, SingleScaleRefinesToThePixelWithinItsCell) {
  const cv::Mat scene = BlobScene(3);
  IntegralImage integral;
  ASSERT_EQ(IntegralImage_CreateFromGray(image::ViewOf<uint8_t>(scene), integral), Status::kOk);
  FastHessianState state;
  FastHessian_SetImage(state, integral);
  FastHessian_SetParams(state, 1, 4, 3, kBlobResponse);
  const std::vector<SurfKeypoint> keypoints = FastHessian_GetIpointsSingleScale(state, 100);
  ASSERT_EQ(state.layers.size(), 1u);
  EXPECT_EQ(state.layers[0].filter, 15);  // The picture is too small for a larger one.
  // The reach of 1 is tighter than the step of 3. For the blob at (52, 70) the nearest multiple of
  // 3 is (51, 69), about 1.41 away, so a keypoint left on the grid would fail.
  EXPECT_TRUE(FindsTheBlobs(keypoints, 1));
  for (const SurfKeypoint& k : keypoints) EXPECT_GT(k.response, kBlobResponse);
}

}  // namespace
}  // namespace nimbrel::stereo

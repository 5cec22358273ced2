// What the exported functions cannot reach: given faces, and an engine without a calibration.
#include "still/calc_disparity.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "support/scenes.h"

namespace nimbrel::still {
namespace {

TEST(CalcDisparity, WorksWithoutACalibrationAndBringsTheFacesAlong) {
  constexpr Size kUpright = {768, 576};
  const test::StereoScene scene = test::MakeLayeredScene(kUpright);
  const test::TestImage main = test::ToCameraFormat(test::Turned(scene.left, 270));
  // The other camera has three quarters of the pixels on each side, and takes them darker.
  cv::Mat smaller;
  cv::resize(test::Turned(scene.right * 0.8, 270), smaller, {432, 576}, 0, 0, cv::INTER_AREA);
  const test::TestImage aux = test::ToCameraFormat(smaller);
  EnginePtr engine;
  ASSERT_EQ(ImageEngine_Create(engine, NIMBREL_MODE_MEASURE), Status::kOk);
  engine->depthSettings.workingSize.sizeClass = 3;

  DisparityJob job = {90, 60, {}};
  job.faces.Add({kCrownLeft, {220, 320, 340, 440}});
  job.faces.Add({kCrownUp, {500, 700, 576, 768}});
  ASSERT_EQ(ImageEngine_CalcDisparity(*engine, main, aux, job), Status::kOk);
  // The right picture came a fifth darker; the pair that was matched has the main picture's
  // brightness.
  const double leftMean = cv::mean(image::AsMat(engine->work.left))[0];
  EXPECT_NEAR(leftMean / cv::mean(image::AsMat(main.luma()))[0], 1, 0.03);
  EXPECT_NEAR(cv::mean(image::AsMat(engine->work.right))[0] / leftMean, 1, 0.03);

  const DepthMap& depth = engine->depth;
  ASSERT_EQ(depth.map.size(), (Size{288, 384}));
  const cv::Mat map = test::Turned(image::AsMat(depth.map), 90);
  const ConstView8 upright = image::ViewOf<uint8_t>(map);
  const double subject = test::MeanOf(upright, test::SubjectArea(upright.size()));
  const double background = test::MeanOf(upright, test::BackgroundArea(upright.size()));
  // The layers are 12 pixels apart, and the searched range spans the 255 levels.
  EXPECT_NEAR((background - subject) * depth.matchResultB / 255, 12, 2);
  EXPECT_LT(depth.minDisparity, subject + 3);  // Taken before the faces are smoothed.
  EXPECT_GT(depth.maxDisparity, background);
  EXPECT_TRUE(std::ranges::equal(
      depth.faces,
      std::array<Face, 2>{{{kCrownLeft, {110, 160, 170, 220}}, {kCrownUp, {250, 350, 288, 384}}}}));

  EXPECT_EQ(ImageEngine_CalcDisparity(*engine, main, main, job), Status::kBadState);
  EXPECT_TRUE(depth.computed && depth.faces.empty());
  EXPECT_EQ(depth.maxDisparity, 0);
  EXPECT_EQ(depth.map.size(), (Size{288, 384}));
}

// The confidence that a shot should end with when asked to trust the corners less, from the
// definition: in the strips beside the central square, beyond the circle through the middles of the
// longer sides, it falls in proportion to the squared distance, and reaches the floor of 1 at a
// quarter of the way to the corners.
cv::Mat1i FadedTowardsTheCorners(const cv::Mat1i& confidence) {
  const int64_t rows = confidence.rows;
  const int64_t cols = confidence.cols;
  const int64_t circle = std::max(rows, cols) * std::max(rows, cols) / 4;
  const auto fade =
      static_cast<int64_t>(static_cast<double>((rows * rows + cols * cols) / 4 - circle) * 0.25);
  const int64_t strip = std::abs(rows - cols) / 2;
  cv::Mat1i faded = confidence.clone();
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < cols; ++x) {
      const int64_t across = cols > rows ? x : y;
      if (across >= strip && across < std::max(rows, cols) - strip) continue;
      const int64_t beyond =
          (x - cols / 2) * (x - cols / 2) + (y - rows / 2) * (y - rows / 2) - circle;
      if (beyond <= 0) continue;
      const int64_t kept = std::max<int64_t>(fade - beyond, 0);
      faded(y, x) = static_cast<int>(std::max<int64_t>(faded(y, x) * kept / fade, 1));
    }
  }
  return faded;
}

TEST(CalcDisparity, TrustsTheCornersLessOnlyWithoutALargeFace) {
  constexpr Size kPicture = {768, 576};  // Matched at 384 x 288.
  const test::StereoScene scene = test::MakeLayeredScene(kPicture);
  const test::TestImage main = test::ToCameraFormat(scene.left);
  const test::TestImage aux = test::ToCameraFormat(scene.right);
  EnginePtr engine;
  ASSERT_EQ(ImageEngine_Create(engine, NIMBREL_MODE_MEASURE), Status::kOk);
  engine->depthSettings.workingSize.sizeClass = 3;

  // Faces in pixels of the picture; the larger is 20 % of the map's longer side, beyond 18 %.
  const Face small = {kCrownUp, {300, 200, 400, 300}};
  const Face large = {kCrownUp, {300, 200, 454, 300}};
  const struct {
    bool faceSizeTest;
    std::vector<Face> faces;
    bool fades;
  } cases[] = {{false, {}, true},
               {false, {large}, true},
               {true, {}, false},
               {true, {small}, true},
               {true, {small, large}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    DisparityJob job = {0, 60, {}};
    for (const Face& face : c.faces) job.faces.Add(face);
    const auto confidenceOfShot = [&](bool attenuate) {
      ImageEngine_SetMatchOptions(*engine, attenuate, c.faceSizeTest);
      EXPECT_EQ(ImageEngine_CalcDisparity(*engine, main, aux, job), Status::kOk);
      return cv::Mat1i(image::AsMat(engine->work.raw.confidence).clone());
    };
    const cv::Mat1i asMatched = confidenceOfShot(false);
    const cv::Mat1i faded = FadedTowardsTheCorners(asMatched);
    ASSERT_GT(cv::countNonZero(faded != asMatched), 1000);
    EXPECT_TRUE(test::Near(confidenceOfShot(true), c.fades ? faded : asMatched));
  }
}

// Pixels of `area` that the map puts on the wrong side of the cut between the nearest layer and
// the rest, with the map cut midway between its means over the two.
int MisjudgedPixels(ConstView8 map, const cv::Mat1f& truth, float cut, Rect area) {
  const cv::Mat bytes = image::AsMat(map);
  const cv::Mat1b nearest = truth > cut;
  const double level = (cv::mean(bytes, nearest)[0] + cv::mean(bytes, ~nearest)[0]) / 2;
  const cv::Rect inside(area.left, area.top, area.width(), area.height());
  return cv::countNonZero((bytes < level)(inside) != nearest(inside));
}

TEST(CalcDisparity, RepairsTheDepthAroundAFaceAtTheEdgeOfTheSubject) {
  // Left of the subject the main camera sees background that the other one does not, and the
  // matching misjudges some of it.
  constexpr Size kSize = {384, 288};
  const test::StereoScene scene = test::MakeLayeredScene(kSize);
  const test::TestImage main = test::ToCameraFormat(scene.left);
  const test::TestImage aux = test::ToCameraFormat(scene.right);
  EnginePtr engine;
  ASSERT_EQ(ImageEngine_Create(engine, NIMBREL_MODE_MEASURE), Status::kOk);
  DisparityJob job = {0, 60, {}};
  job.faces.Add({kCrownUp, {90, 40, 130, 80}});
  ASSERT_EQ(ImageEngine_CalcDisparity(*engine, main, aux, job), Status::kOk);
  // The head around the face: twice its width, and two and a half times its height, upwards.
  // Without the repair 118 of its pixels are misjudged.
  EXPECT_LT(MisjudgedPixels(engine->depth.map, scene.disparity, 10, {70, 0, 150, 100}), 90);
}

TEST(CalcDisparity, FindsTheLayersOfCamerasTurnedAgainstEachOther) {
  constexpr Size kPicture = {768, 576};  // Matched at 384 x 288.
  const test::StereoScene scene = test::MakeLayeredScene(kPicture);
  cv::Mat turned;
  // By 5 degrees, which self-calibration shares between the two.
  cv::warpAffine(scene.right, turned, cv::getRotationMatrix2D({384, 288}, 5, 1), scene.right.size(),
                 cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const test::TestImage main = test::ToCameraFormat(scene.left);
  const test::TestImage aux = test::ToCameraFormat(turned);
  EnginePtr engine;
  ASSERT_EQ(ImageEngine_Create(engine, NIMBREL_MODE_MEASURE), Status::kOk);
  engine->depthSettings.workingSize.sizeClass = 3;
  ASSERT_EQ(ImageEngine_CalcDisparity(*engine, main, aux, {0, 60, {}}), Status::kOk);
  const DepthMap& depth = engine->depth;
  const ConstView8 map = depth.map;
  const double subject = test::MeanOf(map, test::SubjectArea(map.size()));
  const double background = test::MeanOf(map, test::BackgroundArea(map.size()));
  EXPECT_NEAR((background - subject) * depth.matchResultB / 255, 12, 2);
  cv::Mat1f truth;
  cv::resize(scene.disparity, truth, {384, 288}, 0, 0, cv::INTER_NEAREST);
  // Without the left picture's own turn 900 pixels are.
  EXPECT_LT(MisjudgedPixels(map, truth, 20, Rect::Of(map.size())), 780);
}

}  // namespace
}  // namespace nimbrel::still

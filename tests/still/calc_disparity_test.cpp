// What the exported functions cannot reach: given faces, and an engine without a calibration.
#include "still/calc_disparity.h"

#include <gmock/gmock.h>

#include "support/scenes.h"

namespace nimbrel::still {
namespace {

TEST(CalcDisparity, WorksWithoutACalibrationAndBringsTheFacesAlong) {
  constexpr Size kUpright = {768, 576};
  const test::StereoScene scene = test::MakeLayeredScene(kUpright);
  const test::TestImage main = test::ToCameraFormat(test::Turned(scene.left, 270));
  const test::TestImage aux = test::ToCameraFormat(test::Turned(scene.right * 0.8, 270));
  EnginePtr engine;
  ASSERT_EQ(ImageEngine_Create(engine, NIMBREL_MODE_MEASURE), Status::kOk);
  engine->depthSettings.workingSize.sizeClass = 3;

  DisparityJob job = {90, 60, {}};
  job.faces.Add({kCrownLeft, {220, 320, 340, 440}});
  job.faces.Add({kCrownUp, {500, 700, 576, 768}});
  ASSERT_EQ(ImageEngine_CalcDisparity(*engine, main, aux, job), Status::kOk);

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

}  // namespace
}  // namespace nimbrel::still

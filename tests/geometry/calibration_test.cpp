/*
 * Checks how Rectify_FromCalibration adapts a stereo calibration to the pictures in use: principal
 * points follow a centred crop, the intrinsics are then scaled, and an angle correction may
 * replace the rotation.
 */
#include "geometry/calibration.h"

#include <numbers>

#include <gmock/gmock.h>

namespace nimbrel::geometry {
namespace {

using testing::ElementsAre;

std::array<float, 6> Geometry(const CameraModel<float>& c) {
  return {c.fx, c.fy, c.cx, c.cy, c.widthCode, c.heightCode};
}

TEST(RectifyFromCalibration, FollowsACentredCropAndThenScales) {
  RectifyCalib calib{};
  calib.main = {3000, 3100, 2000, 1500, 0, 0, 0, 0, 400000.5f, 299999.75f};
  calib.aux = {1000, 1000, 800, 600, 0, 0, 0, 0, 160000, 120000};
  const StereoCameraInfo info{{3840, 2160}, 0.5f, {1603, 1200}, 2};

  RectifyCalib adapted = Rectify_FromCalibration(calib, info);
  // 400000.5 reads as width 4000 with 0.5 left over, so cx is (2000 - (4000 - 3840) / 2) * 0.5 =
  // 960. For aux, (1603 - 1600) / 2 loses its fraction, and cx is (800 + 1) * 2 = 1602.
  EXPECT_THAT(Geometry(adapted.main), ElementsAre(1500, 1550, 960, 540, 0.5f, -0.25f));
  EXPECT_THAT(Geometry(adapted.aux), ElementsAre(2000, 2000, 1602, 1200, 0, 0));

  calib.main.widthCode = 0.25f;  // No size recorded: nothing to crop from, for either camera.
  adapted = Rectify_FromCalibration(calib, info);
  EXPECT_THAT(Geometry(adapted.main), ElementsAre(1500, 1550, 1000, 750, 0.25f, -0.25f));
  EXPECT_EQ(adapted.aux.cx, 1600);
}

TEST(RectifyFromCalibration, AnAngleCorrectionReplacesTheRotation) {
  RectifyCalib calib{};
  calib.rotation = {0.1f, 0.2f, 0.3f};
  StereoCameraInfo info;
  // Too small to count as a correction, so the calibrated rotation stays. The 90 below is in
  // degrees and arrives negated, in radians.
  info.angleCorrections = {0, 5e-8f, 0};
  EXPECT_EQ(Rectify_FromCalibration(calib, info).rotation, calib.rotation);
  info.angleCorrections = {0, 0, 90};
  EXPECT_THAT(Rectify_FromCalibration(calib, info).rotation,
              testing::Pointwise(testing::FloatNear(1e-6),
                                 Vec3<float>{0, 0, -std::numbers::pi_v<float> / 2}));
}

}  // namespace
}  // namespace nimbrel::geometry

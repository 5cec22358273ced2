/*
 * Tests the remap tables that take a shared rectified view back to the main and aux cameras. Rig
 * supplies one calibration, and MatchesOpenCv rebuilds each table with OpenCV from a camera, a
 * rotation and the view that the code under test chose. The polynomial route, the curve route and
 * coded sizes are all measured this way. Damaged calibrations must give kBadState, and the last
 * tests pin the curve tails and the interpolated factor by hand-worked numbers.
 */
#include "geometry/rectify_maps.h"

#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <opencv2/calib3d.hpp>

#include "support/planes.h"
#include "support/pools.h"

namespace nimbrel::geometry {
namespace {

using image::AsMat;
using test::Near;
using testing::ElementsAre;

constexpr RectifySizes kSizes = {{1600, 1200}, {1280, 960}, {200, 150}};

RectifyCalib Rig() {
  RectifyCalib calib{};
  // The principal points lie off the centres (800, 600) and (640, 480), and fx differs from fy, so
  // that a swapped axis or an assumed centre would show.
  calib.main = {1400, 1410, 803, 596, 0, 0.08f, -0.11f, 0.04f, 0, 0};
  calib.aux = {1050, 1045, 633, 484, 0, -0.05f, 0.03f, 0.01f, 0, 0};
  calib.rotation = {0.01f, -0.02f, 0.015f};
  return calib;
}

// Whether the table is OpenCV's for a camera that is turned by `rotation`.
testing::AssertionResult MatchesOpenCv(const RemapTable& table, const CameraModel<float>& c,
                                       const Vec3<float>& rotation, const RectifyPlaneModel& view,
                                       double tolerance) {
  cv::Mat turn, x, y;
  // OpenCV applies the inverse of this matrix to each ray of the view. Passing the negated vector
  // therefore turns the rays by `rotation` itself.
  cv::Rodrigues(-cv::Vec3d(rotation[0], rotation[1], rotation[2]), turn);
  cv::initUndistortRectifyMap(cv::Matx33d(c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1),
                              cv::Vec<double, 5>(c.k1, c.k2, 0, 0, c.k3), turn,
                              cv::Matx33d(view.fx, 0, view.cx, 0, view.fy, view.cy, 0, 0, 1),
                              image::ToCv(kSizes.map), CV_32FC1, x, y);
  const testing::AssertionResult columns = Near(AsMat(table.x), x, tolerance);
  return columns ? Near(AsMat(table.y), y, tolerance) : columns;
}

TEST(RectifyMaps, PolynomialTablesMatchOpenCv) {
  const RectifyCalib calib = Rig();
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    RectifyMapPair maps;
    ASSERT_EQ(Rectify_WarpPair(pool, calib, kSizes, maps), Status::kOk);
    // The main picture is 1600 wide and the map 200, so the view's focal length is an eighth of
    // the camera's.
    EXPECT_EQ(maps.model.fy, calib.main.fy / 8);
    EXPECT_TRUE(MatchesOpenCv(maps.main, calib.main, {}, maps.model, 0.01));
    EXPECT_TRUE(MatchesOpenCv(maps.aux, calib.aux, calib.rotation, maps.model, 0.01));

    RemapTable back;
    ASSERT_EQ(Rectify_WarpPlane(pool, maps.model, kSizes.map, back), Status::kOk);
    // The view's model is both camera and target here, so focal lengths and centre cancel and the
    // table shows only the model's own k1, k2 and k3.
    EXPECT_TRUE(MatchesOpenCv(back, maps.model, {}, maps.model, 0.01));
  }
}

TEST(RectifyMaps, ACodedSizeIsACentredCrop) {
  RectifyCalib coded = Rig();
  coded.main.widthCode = 100 * 1603;
  coded.main.heightCode = 100 * 1240;
  coded.aux.widthCode = 100 * 1300;
  coded.aux.heightCode = 100 * 960;
  RectifyCalib shifted = Rig();
  // Width 1603 against 1600 moves cx by (1603 - 1600) / 2 = 1.5; the fraction is kept here. Height
  // 1240 against 1200 gives 20, aux width 1300 against 1280 gives 10, and aux height is equal, so
  // its cy stays.
  shifted.main.cx -= 1.5f;
  shifted.main.cy -= 20;
  shifted.aux.cx -= 10;

  RectifyMapPair maps;
  ASSERT_EQ(Rectify_WarpPair(nullptr, coded, kSizes, maps), Status::kOk);
  EXPECT_TRUE(MatchesOpenCv(maps.main, shifted.main, {}, maps.model, 0.01));
  EXPECT_TRUE(MatchesOpenCv(maps.aux, shifted.aux, shifted.rotation, maps.model, 0.01));
}

TEST(RectifyMaps, CurvesOfThePolynomialGiveNearlyItsTables) {
  const RectifyCalib calib = Rig();
  const DistortCurve main = Distortion_RadialCurve(kSizes.main, calib.main);
  const DistortCurve aux = Distortion_RadialCurve(kSizes.aux, calib.aux);
  // Complete curves leave the coefficients unread.
  RectifyCalib withoutCoefficients = calib;
  // Zeroing k1 would bend the tables visibly if kComplete still used it. The comparison below
  // keeps the original coefficients.
  withoutCoefficients.main.k1 = withoutCoefficients.aux.k1 = 0;

  for (CurveUse use : {CurveUse::kTailsOnly, CurveUse::kComplete}) {
    const RectifyCalib& given = use == CurveUse::kComplete ? withoutCoefficients : calib;
    RectifyMapPair maps;
    ASSERT_EQ(Rectify_WarpPairRemap(test::SharedPool(), given, kSizes, use, &main, &aux, maps),
              Status::kOk);
    // The tolerance is 0.2 instead of 0.01 because a curve is interpolated between samples.
    EXPECT_TRUE(MatchesOpenCv(maps.main, calib.main, {}, maps.model, 0.2));
    EXPECT_TRUE(MatchesOpenCv(maps.aux, calib.aux, calib.rotation, maps.model, 0.2));
  }
}

TEST(RectifyMaps, RefuseCalibrationsWithoutAView) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  const std::function<void(RectifyCalib&)> damages[] = {
      [](RectifyCalib& c) {
        // About 86 degrees to the side, and 172 degrees about the x axis in the next case: turned
        // this far, the aux camera has no usable view in common with main.
        c.rotation = {0, 1.5f, 0};
      },
      [](RectifyCalib& c) {
        c.rotation = {3, 0, 0};
      },
      [](RectifyCalib& c) { c.rotation[2] = kNan; },
      [](RectifyCalib& c) { c.aux.cx = kNan; },
      [](RectifyCalib& c) { c.aux.fx = std::numeric_limits<float>::infinity(); },
      [](RectifyCalib& c) { c.main.k2 = kNan; },
  };
  RectifyMapPair maps;
  const auto withCurves = [&](const RectifyCalib& calib) {
    // Null stands for absent curves, so the damaged calibration alone has to cause the refusal.
    return Rectify_WarpPairRemap(nullptr, calib, kSizes, CurveUse::kComplete, nullptr, nullptr,
                                 maps);
  };
  for (const auto& damage : damages) {
    RectifyCalib calib = Rig();
    damage(calib);
    EXPECT_EQ(Rectify_WarpPair(nullptr, calib, kSizes, maps), Status::kBadState);
    EXPECT_EQ(withCurves(calib), Status::kBadState);
  }
  // The curves measure radii against the principal point's distance from the corner.
  RectifyCalib cornered = Rig();
  // With the principal point in the corner that distance is zero, which leaves no unit for the
  // radii.
  cornered.aux.cx = cornered.aux.cy = 0;
  EXPECT_EQ(withCurves(cornered), Status::kBadState);
}

TEST(Distortion, TailsComeFromAMeasurementOrATypicalLens) {
  const auto tailOf = [](const DistortCurve& c) { return std::array{c[8], c[9], c[10]}; };
  const auto endingIn = [](float value) { return DistortCurve{0, 0, 0, 0, 0, 0, 0, 0, value, 1}; };
  const DistortCurve measured = {9, 9, 9, 9, 9, 9, 9, 9, 4, 5, 6};
  // Main keeps its own slot 8 and aux does not. Slot 9 of main is 3, halfway between its 1 and the
  // measured 5; slot 8 of aux is 3, halfway between its 2 and the measured 4. Slot 10 is the
  // measured 6 in both.
  EXPECT_THAT(tailOf(WithMainTail(endingIn(2), &measured)), ElementsAre(2, 3, 6));
  EXPECT_THAT(tailOf(WithAuxTail(endingIn(2), &measured)), ElementsAre(3, 5, 6));
  EXPECT_THAT(tailOf(WithMainTail(endingIn(-1.2f), nullptr)), ElementsAre(-1.2f, -1.5f, -1.8f));
  // Without a measurement, the value in slot 8 selects the typical tail. The choice changes
  // between 3.9 and 4, and 4 itself belongs to the upper one.
  EXPECT_THAT(tailOf(WithAuxTail(endingIn(3.9f), nullptr)), ElementsAre(3.9f, 3.5f, 4));
  EXPECT_THAT(tailOf(WithAuxTail(endingIn(4), nullptr)), ElementsAre(4, 4.5f, 6));
}

TEST(Distortion, TheFactorStartsAtOneAndEndsBeyondTheCorners) {
  const DistortCurve curve = {50, 2, 0, 0, 0, 0, 0, 0, 0, 3, 4};
  // Entries are percentages at steps of 0.1, and the first counts as zero whatever it holds:
  // halfway from 0 to 2 is 1 percent.
  EXPECT_FLOAT_EQ(RadialFactor(curve, 0.05f), 1.01f);
  // Past the last entry the final slope goes on: 4 + 1.5 * (4 - 3) = 5.5 percent. At 1.21 the
  // curve has ended and the factor is 1 again.
  EXPECT_FLOAT_EQ(RadialFactor(curve, 1.15f), 1.055f);
  EXPECT_EQ(RadialFactor(curve, 1.21f), 1);
}

}  // namespace
}  // namespace nimbrel::geometry

#include "disparity/selfcalib/self_calibration.h"

#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "disparity/selfcalib/ransac.h"
#include "disparity/selfcalib/uncalibrated_rectify.h"
#include "geometry/rotation.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using geometry::Mat3d;
using geometry::Mat3f;

constexpr Size kSize = {480, 360};
constexpr float kFocal = 400;
constexpr Mat3f kIdentity = geometry::Mat3_Identity<float>();
constexpr std::array kFreedoms = {CameraFreedom::kSixParameters, CameraFreedom::kNineParameters};

template <typename T>
PointF Apply(const geometry::Mat3<T>& homography, float x, float y) {
  const geometry::Vec3<T> mapped = homography * geometry::Vec3<T>{x, y, 1};
  return {static_cast<float>(mapped[0] / mapped[2]), static_cast<float>(mapped[1] / mapped[2])};
}

// What turning the right camera by these radians does to its picture.
Mat3d Knock(const geometry::Vec3<double>& rotation) {
  const Mat3d camera = {{kFocal, 0, kSize.width / 2, 0, kFocal, kSize.height / 2, 0, 0, 1}};
  return camera * geometry::Rodrigues_ToMatrix(rotation) * Mat3_Inverse(camera);
}

std::vector<PointMatch> ExactMatches(int count, const Mat3d& knock) {
  cv::RNG random(3);
  std::vector<PointMatch> matches;
  for (int i = 0; i < count; ++i) {
    const float x = random.uniform(0, kSize.width);
    const float y = random.uniform(0, kSize.height);
    const PointF right = Apply(knock, x - random.uniform(2.f, 40.f), y);
    matches.push_back({x, y, right.x, right.y});
  }
  return matches;
}

template <typename T>
float RowError(const geometry::Mat3<T>& left, const geometry::Mat3<T>& right, PointMatch match) {
  return std::abs(Apply(left, match.x1, match.y1).y - Apply(right, match.x2, match.y2).y);
}

TEST(Ransac, SeparatesWrongMatchesFromRightOnes) {
  const float pixel = 1.f / 400;
  std::vector<PointMatch> matches = ExactMatches(60, Knock({0.02, -0.01, 0.03}));
  std::vector<int> good;
  for (int i = 0; i < 60; ++i) {
    PointMatch& m = matches[i];
    i % 4 == 0 ? void(m.y2 += i % 8 == 0 ? 9 + i : -9 - i) : good.push_back(i);
    m = {(m.x1 - 240) * pixel, (m.y1 - 180) * pixel, (m.x2 - 240) * pixel, (m.y2 - 180) * pixel};
  }
  const auto fit = SelfCalib_Ransac8Point(nullptr, matches, 100, pixel);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->inliers, good);
  EXPECT_NEAR(Mat3_Determinant(fit->fundamental), 0, 1e-7);
  EXPECT_EQ(SelfCalib_Ransac8Point(test::SharedPool(), matches, 100, pixel)->fundamental,
            fit->fundamental);
  EXPECT_TRUE(SelfCalib_Ransac8Point(nullptr, matches, 0, pixel)->inliers.empty());

  testing::internal::CaptureStdout();
  EXPECT_FALSE(SelfCalib_Ransac8Point(nullptr, std::span(matches).first(8), 100, pixel));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "8-Point Ransac::error, more than 8 correspondences are needed.");
}

TEST(Ransac, DrawsItsFirstSampleFromAGeneratorOfAllOnes) {
  std::vector<int> free(30), drawn;
  std::iota(free.begin(), free.end(), 0);
  uint64_t state = ~uint64_t{0};
  while (drawn.size() < 8) {
    state = (state & 0xFFFFFFFF) * 4164903690u + (state >> 32);
    const auto pick = free.begin() + (static_cast<uint32_t>(state) >> 3) % free.size();
    drawn.push_back(*pick);
    free.erase(pick);
  }
  // Only those eight agree with each other.
  std::vector<PointMatch> matches = ExactMatches(30, geometry::Mat3_Identity<double>());
  for (int i : free) matches[i].y2 += 20 + i;
  for (PointMatch& m : matches) m = {m.x1 / 400, m.y1 / 400, m.x2 / 400, m.y2 / 400};
  EXPECT_THAT(SelfCalib_Ransac8Point(nullptr, matches, 1, 0.001f)->inliers,
              testing::UnorderedElementsAreArray(drawn));
}

TEST(RectifyModel, JacobianMatchesFiniteDifferences) {
  const std::vector<PointMatch> matches = ExactMatches(12, Knock({0.05, 0, 0.02}));
  for (CameraFreedom freedom : kFreedoms) {
    const RectifyModel model(matches, kSize, freedom, kFocal);
    std::vector<float> at = model.initial();
    for (size_t k = 0; k < at.size(); ++k) at[k] += 0.15f - 0.037f * k;
    const auto jacobian = model.TransposedJacobian(at);
    for (int k = 0; k < jacobian.rows(); ++k) {
      const auto moved = [&](float step) {
        std::vector<float> parameters = at;
        parameters[k] += step;
        return model.Residuals(parameters);
      };
      const std::vector<float> above = moved(0.005f), below = moved(-0.005f);
      ASSERT_EQ(std::ssize(above), jacobian.cols());
      for (int i = 0; i < jacobian.cols(); ++i) {
        EXPECT_NEAR(jacobian(k, i), (above[i] - below[i]) / 0.01f, 0.05) << k << ", " << i;
      }
    }
  }
}

TEST(Rectify, AlignsTheRowsOfKnownCamerasAndKeepsThePicturesCentred) {
  const std::vector<PointMatch> matches = ExactMatches(300, Knock({0.02, -0.015, 0.03}));
  for (CameraFreedom freedom : kFreedoms) {
    const auto [h, rms] = SelfCalib_Rectify(matches, kSize, freedom, kFocal);
    EXPECT_LT(rms, 0.25);
    for (const PointMatch& match : matches) ASSERT_LT(RowError(h.left, h.right, match), 0.5);
    EXPECT_NEAR(Apply(h.left, 240, 180).x, 240, 0.01);
    EXPECT_NEAR(Apply(h.left, 240, 180).y, 180, 0.01);
    EXPECT_NEAR(Apply(h.right, 240, 180).x, 240, 0.01);

    const auto aligned =
        SelfCalib_Rectify(ExactMatches(20, kIdentity.Cast<double>()), kSize, freedom, kFocal);
    EXPECT_THAT(aligned.homographies.right.values,
                testing::Pointwise(testing::FloatNear(1e-3), kIdentity.values));
  }
}

TEST(Rectify, SixParametersStayWithinTheirLimits) {
  const std::vector<PointMatch> rolled = ExactMatches(100, Knock({0, 0, 0.5}));
  EXPECT_GT(SelfCalib_Rectify(rolled, kSize, CameraFreedom::kSixParameters, kFocal).rms, 5);
  EXPECT_LT(SelfCalib_Rectify(rolled, kSize, CameraFreedom::kNineParameters, kFocal).rms, 6);
}

TEST(DisparityRange, TrimsTheExtremesOfTheAlignedMatches) {
  struct Case {
    std::vector<float> tight, loose, stray;  // Disparities at row errors of 1.5, 3 and 3.5.
    DisparityRange expected;
  };
  for (const Case& c : {Case{{6, 1, 4, 3, 2, 5}, {}, {}, {3, 4}},
                        {{1, 2, 2.5f, 4, 4.5f, 6, 7}, {90, -90}, {50}, {2, 5}},
                        {{-2.5f, 1}, {0.2f, 7.6f}, {99}, {1, 8}},
                        {{1, 2}, {}, {}, {INT_MAX, INT_MIN}},
                        {{1}, {4.5f}, {9}, {INT_MAX, 5}},
                        {{1, 2, NAN, 3e20f, 4e20f, 5e20f}, {}, {}, {INT_MAX, INT_MAX}}}) {
    std::vector<PointMatch> matches;
    for (float d : c.tight) matches.push_back({d, 0, 0, 1.5f});
    for (float d : c.loose) matches.push_back({d, 3, 0, 0});
    for (float d : c.stray) matches.push_back({d, 0, 0, 3.5f});
    EXPECT_EQ(SelfCalib_DisparityRange(matches, {kIdentity, kIdentity}), c.expected);
  }
}

class SelfCalibrationOfAScene : public testing::Test {
 protected:
  SelfCalibrationOfAScene() {
    const test::StereoScene scene = test::MakeLayeredScene(kSize);
    cv::cvtColor(scene.left, image::AsMat(left_), cv::COLOR_BGR2GRAY);
    cv::cvtColor(scene.right, image::AsMat(right_), cv::COLOR_BGR2GRAY);
  }

  Plane8 left_{kSize};
  Plane8 right_{kSize};
};

TEST_F(SelfCalibrationOfAScene, UndoesAKnockToTheRightCamera) {
  const Mat3d knock = Knock({0.012, 0, -0.015});
  Plane8 knocked(kSize);
  cv::warpPerspective(image::AsMat(right_), image::AsMat(knocked), cv::Matx33d(knock.values.data()),
                      image::ToCv(kSize), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  SelfCalibration result, withoutPool;
  ASSERT_EQ(SelfCalib_Run(test::SharedPool(), left_, knocked, 128, kFocal, result), Status::kOk);
  for (const PointMatch& match : ExactMatches(50, knock)) {
    EXPECT_LT(RowError(result.left, result.right, match), 0.5);
  }
  EXPECT_EQ(result.left(2, 2), 1);
  EXPECT_EQ(result.right(2, 2), 1);
  EXPECT_NEAR(result.range.min, 1, 2);
  EXPECT_NEAR(result.range.max, 17, 2);

  ASSERT_EQ(SelfCalib_Run(nullptr, left_, knocked, 128, kFocal, withoutPool), Status::kOk);
  EXPECT_EQ(withoutPool.right, result.right);
}

TEST_F(SelfCalibrationOfAScene, FailsWithIdentitiesAndTheRangeUntouched) {
  const Plane8 flat = Plane8::Filled(kSize, 120);
  const auto fails = [](ConstView8 left, ConstView8 right, int maxShift, float focal) {
    SelfCalibration result = {{}, {}, {-7, 7}};
    return SelfCalib_Run(test::SharedPool(), left, right, maxShift, focal, result) ==
               Status::kBadState &&
           result.left == kIdentity.Cast<double>() && result.right == result.left &&
           result.range == DisparityRange{-7, 7};
  };
  const Rect part = {100, 100, 300, 250};
  const ConstView8 left = left_.view().Crop(part), right = right_.view().Crop(part);
  EXPECT_FALSE(fails(left, right, 128, kFocal));
  EXPECT_TRUE(fails(left, right, 0, kFocal));
  EXPECT_TRUE(fails(left, right, 128, NAN));
  EXPECT_TRUE(fails(left, right, 128, 0));
  EXPECT_TRUE(fails(flat, flat, 128, kFocal));
  for (int side : {1, 5, 21}) {
    EXPECT_TRUE(fails(left.Crop({0, 0, side, side}), right.Crop({0, 0, side, side}), 128, kFocal));
  }
}

}  // namespace
}  // namespace nimbrel::disparity

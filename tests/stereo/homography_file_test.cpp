/*
 * Checks that homographies and the disparity range survive saving and loading, that unusable files
 * are refused without side effects, and that calibration data turns into homographies which align
 * rows. The file tests share a fixture with a matcher of working size 480 x 270, known matrices
 * and a scratch folder for handmade files. The remaining tests need no matcher: they compare the
 * rotation conversion with OpenCV and project points through two simulated cameras.
 */
#include "stereo/matcher/homography_file.h"

#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <opencv2/calib3d.hpp>

#include "stereo/facilities/calibration_homography.h"
#include "stereo/linalg/linear_algebra.h"
#include "support/scratch_folder.h"

namespace nimbrel::stereo {
namespace {

using geometry::Mat3d;
using test::ScratchFolder;

// Matrices are stored row by row: entries 2 and 5 shift, 6 and 7 carry the perspective. The two
// matrices differ in each entry but the last, so swapped sides or a transposed matrix would show.
constexpr Mat3d kLeft = {{1.01, 0.002, -3.5, -0.001, 0.99, 2.25, 1e-5, -2e-5, 1}};
constexpr Mat3d kRight = {{0.98, -0.003, 4.125, 0.002, 1.02, -1.5, -1e-5, 3e-5, 1}};

class HomographyFile : public testing::Test {
 protected:
  // The values are put straight into the rectification, so the tests do not depend on an estimate.
  // The negative lower bound makes the sign part of the round trip.
  HomographyFile() : matcher(StereoMatch_Create({480, 270}, {480, 270}, Mode::kVideo, nullptr)) {
    matcher->rectification.homographies = {kLeft, kRight};
    matcher->rectification.range = {-7, 23};
  }

  // A file in the saver's layout for a working size of `size`.
  std::string FileFor(Size size, const Mat3d& left, const Mat3d& right, const std::string& range) {
    char text[1024];
    // Twelve decimals suit the default tolerance of 1e-12 in `ExpectNear`, since rounding to them
    // costs at most 5e-13.
    std::snprintf(text, sizeof text,
                  "%d %d\n%.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f\n"
                  "%.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f\n",
                  size.width, size.height, left[0], left[1], left[2], left[3], left[4], left[5],
                  left[6], left[7], left[8], right[0], right[1], right[2], right[3], right[4],
                  right[5], right[6], right[7], right[8]);
    // The caller supplies the range as text, so a case can leave it incomplete. The counter gives
    // each file its own name, so several can exist at once.
    return folder.Write(std::to_string(files++) + ".txt", text + range);
  }

  static void ExpectNear(const Mat3d& a, const Mat3d& b, double tolerance = 1e-12) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
  }

  ScratchFolder folder;
  int files = 0;
  MatcherPtr matcher;
};

TEST_F(HomographyFile, RoundTripRestoresHomographiesInversesAndRange) {
  ASSERT_EQ(matcher->workSize, (Size{480, 270}));
  const std::string path = folder.path() / "saved.txt";
  ASSERT_TRUE(StereoMatch_SaveHomography(path.c_str(), *matcher));

  // Loading goes into a second matcher; values left over in the first one could otherwise hide a
  // loader that does nothing.
  const MatcherPtr other = StereoMatch_Create({480, 270}, {480, 270}, Mode::kVideo, nullptr);
  ASSERT_TRUE(StereoMatch_LoadHomography(path.c_str(), *other));
  const Rectification& loaded = other->rectification;
  ExpectNear(loaded.homographies.left, kLeft);
  ExpectNear(loaded.homographies.right, kRight);
  // The file holds no inverses, so the loader has to derive them. A product of matrices gathers
  // rounding error, hence the looser 1e-9.
  ExpectNear(loaded.inverses.left * kLeft, geometry::Mat3_Identity<double>(), 1e-9);
  ExpectNear(loaded.inverses.right * kRight, geometry::Mat3_Identity<double>(), 1e-9);
  EXPECT_EQ(loaded.range, (DisparityRange{-7, 23}));
}

TEST_F(HomographyFile, SwapsAReversedRange) {
  ASSERT_TRUE(
      StereoMatch_LoadHomography(FileFor({480, 270}, kLeft, kRight, "40 10\n").c_str(), *matcher));
  EXPECT_EQ(matcher->rectification.range, (DisparityRange{10, 40}));
  // Both ends count: 40 - 10 + 1 = 31.
  EXPECT_EQ(matcher->rectification.range.count(), 31);
}

TEST_F(HomographyFile, ScalesAFileOfTheSameAspectByTheRatioOfTheHeights) {
  ASSERT_TRUE(
      StereoMatch_LoadHomography(FileFor({960, 540}, kLeft, kRight, "3 12").c_str(), *matcher));
  const Mat3d scale = {{2, 0, 0, 0, 2, 0, 0, 0, 1}}, unscale = {{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}};
  // With a factor of 540 / 270 = 2 the shifts double (-3.5 becomes -7), the perspective entries
  // halve (1e-5 becomes 5e-6) and the upper left 2 x 2 block stays as it is.
  ExpectNear(matcher->rectification.homographies.left, scale * kLeft * unscale);
  ExpectNear(matcher->rectification.homographies.right, scale * kRight * unscale);
  EXPECT_EQ(matcher->rectification.range, (DisparityRange{6, 24}));
}

TEST_F(HomographyFile, ADamagedFileChangesNothing) {
  const Rectification before = matcher->rectification;
  const std::string cases[] = {
      FileFor({960, 600}, kLeft, kRight, "3 12"),  // Another aspect.
      FileFor({240, 135}, kLeft, kRight, "3 12"),  // Smaller: no whole ratio.
      FileFor({480, 270}, kLeft, kRight, "3"),     // Half a range.
      folder.Write("short.txt", "480 270\n1 0 0 0 1 0 0 0 1\n1 0 0 0 1 0 0 0\n"),
      folder.Write("nan.txt", "480 270\n1 0 0 0 nan 0 0 0 1\n1 0 0 0 1 0 0 0 1\n1 2\n"),
      folder.Write("empty.txt", ""),
      (folder.path() / "missing.txt").string(),
  };
  // One matcher goes through all cases, so a partial change made by one file would also be caught
  // in the cases after it.
  for (const std::string& path : cases) {
    EXPECT_FALSE(StereoMatch_LoadHomography(path.c_str(), *matcher)) << path;
    EXPECT_EQ(matcher->rectification.homographies, before.homographies);
    EXPECT_EQ(matcher->rectification.range, before.range);
  }
}

TEST_F(HomographyFile, SaverReportsWhatItCouldNotWrite) {
  EXPECT_FALSE(StereoMatch_SaveHomography((folder.path() / "no/such/folder").c_str(), *matcher));
  // On Linux this device opens normally but fails writes for lack of space, so checking the open
  // alone is not enough to report the failure.
  EXPECT_FALSE(StereoMatch_SaveHomography("/dev/full", *matcher));
}

TEST(RotationVector, IsTheTransposeOfRodrigues) {
  // A general axis, a turn about z alone, and the zero vector, whose angle of 0 leaves no axis to
  // normalise and must still give the identity.
  const geometry::Vec3<float> vectors[] = {{0.1f, -0.2f, 0.3f}, {0, 0, 1.5f}, {0, 0, 0}};
  for (const auto& r : vectors) {
    cv::Mat expected;
    cv::Rodrigues(cv::Vec3d(r[0], r[1], r[2]), expected);
    const Mat3d R = RotationVector_ToMatrix(r);
    // Entry i of the row-major matrix is compared with row i % 3 and column i / 3, which are
    // swapped: R[1], in row 0 and column 1, meets OpenCV's (1, 0).
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], expected.at<double>(i % 3, i / 3), 1e-6);
  }
}

// The main camera's rays and the auxiliary camera's rays of one point land on one row.
TEST(CalibrationHomographies, PutAPointOnTheSameRowInBothCameras) {
  geometry::CalibrationBlock block{};
  const float rotation[3] = {0.01f, -0.02f, 0.005f}, translation[3] = {-20, 1.5f, 0};
  const float intrinsics[8] = {500, 505, 320, 240, 510, 498, 318, 236};
  // The block holds the rotation vector from index 0, the translation from 3 and, from 22, fx, fy,
  // cx, cy of the main camera followed by those of the auxiliary one. The other entries stay zero.
  std::copy(rotation, rotation + 3, block.begin());
  std::copy(translation, translation + 3, block.begin() + 3);
  std::copy(intrinsics, intrinsics + 8, block.begin() + 22);
  const HomographyPair h = Homography_FromCalibration(&block, 640, 480, 500, 500);

  // The auxiliary camera sees X at R * (X + t), R being the usual Rodrigues matrix, and the
  // baseline lies in the main camera's x-y plane.
  const Mat3d R =
      Matrix3_Transpose(RotationVector_ToMatrix({rotation[0], rotation[1], rotation[2]}));
  const auto project = [](const Mat3d& homography, const geometry::Vec3<double>& ray) {
    const auto p = homography * ray;
    // Homogeneous coordinates become pixels only after division by the third component.
    return std::pair(p[0] / p[2], p[1] / p[2]);
  };
  for (const geometry::Vec3<double> X :
       {geometry::Vec3<double>{100, -50, 2000}, geometry::Vec3<double>{-300, 200, 900}}) {
    // The z translation is 0, so X[2] enters unchanged.
    const geometry::Vec3<double> aux =
        R * geometry::Vec3<double>{X[0] + translation[0], X[1] + translation[1], X[2]};
    const geometry::Vec3<double> mainPixel = {500 * X[0] / X[2] + 320, 505 * X[1] / X[2] + 240, 1};
    const geometry::Vec3<double> auxPixel = {510 * aux[0] / aux[2] + 318,
                                             498 * aux[1] / aux[2] + 236, 1};
    const auto [xl, yl] = project(h.left, mainPixel);
    const auto [xr, yr] = project(h.right, auxPixel);
    EXPECT_NEAR(yl, yr, 1e-3);
    // Equal rows alone would also result from homographies that collapse the picture; the columns
    // must still differ by the disparity.
    EXPECT_GT(std::abs(xl - xr), 1);
  }
}

TEST(CalibrationHomographies, AreIdentitiesWithoutCalibrationOrSidewaysBaseline) {
  EXPECT_EQ(Homography_FromCalibration(nullptr, 640, 480, 1, 1), HomographyPair{});
  geometry::CalibrationBlock block{};
  // Index 5 is the z translation. With x and y at zero the baseline gives no direction for the
  // rows to follow, so the result falls back to identities.
  block[5] = 10;  // Straight ahead.
  EXPECT_EQ(Homography_FromCalibration(&block, 640, 480, 1, 1), HomographyPair{});
}

}  // namespace
}  // namespace nimbrel::stereo

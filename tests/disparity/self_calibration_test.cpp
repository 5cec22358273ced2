/*
 * Checks how a stereo pair is calibrated from its own pictures, first step by step on made-up
 * matches and then as a whole on pictures. The step tests turn an ideal right camera by a known
 * rotation, hand the resulting point matches to the RANSAC, the rectifying fit and the range
 * estimate, and measure how far matched rows stay apart. The later tests run the full calibration
 * on a layered scene or on drawn blobs, whose positions are known exactly. Two helpers recompute
 * results independently: one replays the random samples, the other minimises the rectification
 * residual. Random seeds are fixed, and some expected numbers hold for those seeds alone.
 */
#include "disparity/selfcalib/self_calibration.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "base/numeric.h"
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

// Maps a pixel through the homography in homogeneous coordinates; without the division by the
// third one, any matrix with a perspective part would give wrong positions.
template <typename T>
PointF Apply(const geometry::Mat3<T>& homography, float x, float y) {
  const geometry::Vec3<T> mapped = homography * geometry::Vec3<T>{x, y, 1};
  return {static_cast<float>(mapped[0] / mapped[2]), static_cast<float>(mapped[1] / mapped[2])};
}

// What turning the right camera by these radians does to its picture.
Mat3d Knock(const geometry::Vec3<double>& rotation) {
  // K R K^-1: pixel to viewing ray, turn the ray, back to a pixel. Depth does not enter, so one
  // homography moves points at any disparity correctly.
  const Mat3d camera = {{kFocal, 0, kSize.width / 2, 0, kFocal, kSize.height / 2, 0, 0, 1}};
  return camera * geometry::Rodrigues_ToMatrix(rotation) * Mat3_Inverse(camera);
}

// Each right point is the left one moved 2 to 40 pixels to the left in the same row and then
// knocked, so undoing the knock makes the rows equal again. The seed is fixed, so equal counts
// give equal points before the knock.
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

// The vertical distance that is left between the two points after both homographies. The
// horizontal one is disparity and no error, so it is ignored.
template <typename T>
float RowError(const geometry::Mat3<T>& left, const geometry::Mat3<T>& right, PointMatch match) {
  return std::abs(Apply(left, match.x1, match.y1).y - Apply(right, match.x2, match.y2).y);
}

// The first `count` samples of eight that the RANSAC draws from `matchCount` matches, each in
// rising order: its generator starts with all 64 bits set, and each draw takes the r-th index not
// yet drawn.
std::vector<std::vector<int>> DrawnSamples(int matchCount, int count) {
  // Declared outside the loop, so that the samples come from one continuing stream; resetting it
  // would repeat the first sample.
  uint64_t state = ~uint64_t{0};
  std::vector<std::vector<int>> samples;
  while (std::ssize(samples) < count) {
    std::vector<int> free(matchCount), drawn;
    std::iota(free.begin(), free.end(), 0);
    while (drawn.size() < 8) {
      // A multiply-with-carry step: the low word is multiplied and the high word added as the
      // carry. From all ones, the first new low word is 130063605.
      state = (state & 0xFFFFFFFF) * 4164903690u + (state >> 32);
      // The low word without its last three bits, modulo the indices still free. The first draw
      // gives 16257950, which picks index 20 of 30 or index 26 of 36.
      const auto pick = free.begin() + (static_cast<uint32_t>(state) >> 3) % free.size();
      drawn.push_back(*pick);
      // Erasing keeps the others in rising order, which makes the next pick the r-th index not yet
      // drawn. Swapping with the last one would change the samples.
      free.erase(pick);
    }
    std::ranges::sort(drawn);
    samples.push_back(drawn);
  }
  return samples;
}

TEST(Ransac, SeparatesWrongMatchesFromRightOnes) {
  const float pixel = 1.f / 400;
  std::vector<PointMatch> matches = ExactMatches(60, Knock({0.02, -0.01, 0.03}));
  std::vector<int> good;
  for (int i = 0; i < 60; ++i) {
    PointMatch& m = matches[i];
    // Every fourth match is spoiled by its own number of rows, alternately down and up: 9 for
    // match 0, -13 for match 4, 17 for match 8. This leaves 45 right ones. It has to happen before
    // the next line, while the coordinates are still pixels.
    i % 4 == 0 ? void(m.y2 += i % 8 == 0 ? 9 + i : -9 - i) : good.push_back(i);
    // Moves the origin to the picture's centre and divides by the focal length, so that the
    // tolerance passed below, 1 / 400, stands for one pixel.
    m = {(m.x1 - 240) * pixel, (m.y1 - 180) * pixel, (m.x2 - 240) * pixel, (m.y2 - 180) * pixel};
  }
  const auto fit = SelfCalib_Ransac8Point(nullptr, matches, 100, pixel);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->inliers, good);
  EXPECT_NEAR(Mat3_Determinant(fit->fundamental), 0, 1e-7);
  EXPECT_EQ(SelfCalib_Ransac8Point(test::SharedPool(), matches, 100, pixel)->fundamental,
            fit->fundamental);
  // With no samples allowed, the result still holds a value, but without inliers. Too few matches,
  // as below, give no value at all.
  EXPECT_TRUE(SelfCalib_Ransac8Point(nullptr, matches, 0, pixel)->inliers.empty());

  testing::internal::CaptureStdout();
  // Eight matches are one too few, although a sample takes just eight.
  EXPECT_FALSE(SelfCalib_Ransac8Point(nullptr, std::span(matches).first(8), 100, pixel));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "8-Point Ransac::error, more than 8 correspondences are needed.");
}

TEST(Ransac, DrawsItsFirstSampleFromAGeneratorOfAllOnes) {
  const std::vector<int> drawn = DrawnSamples(30, 1)[0];
  // Only those eight agree with each other.
  std::vector<PointMatch> matches = ExactMatches(30, geometry::Mat3_Identity<double>());
  for (int i = 0; i < 30; ++i) {
    // The shifts differ, from 20 up to 49 rows. One common shift would be a valid geometry of its
    // own, and the spoiled matches would then agree with each other.
    if (!std::ranges::binary_search(drawn, i)) matches[i].y2 += 20 + i;
  }
  for (PointMatch& m : matches) m = {m.x1 / 400, m.y1 / 400, m.x2 / 400, m.y2 / 400};
  // One sample is allowed, so the inliers reveal which eight indices it drew.
  EXPECT_THAT(SelfCalib_Ransac8Point(nullptr, matches, 1, 0.001f)->inliers,
              testing::UnorderedElementsAreArray(drawn));
}

TEST(RectifyModel, JacobianMatchesFiniteDifferences) {
  const std::vector<PointMatch> matches = ExactMatches(12, Knock({0.05, 0, 0.02}));
  for (CameraFreedom freedom : kFreedoms) {
    const RectifyModel model(matches, kSize, freedom, kFocal);
    std::vector<float> at = model.initial();
    // Moves each parameter off its start by a different amount, from 0.15 for the first to -0.146
    // for the ninth, so that the derivatives are compared at a general point.
    for (size_t k = 0; k < at.size(); ++k) at[k] += 0.15f - 0.037f * k;
    const auto jacobian = model.TransposedJacobian(at);
    // Row k of the transposed Jacobian belongs to parameter k and column i to residual i. Each row
    // is compared with a central difference over a total step of 0.01.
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

    // Without a knock the rows agree already, so the right homography has to stay the identity.
    // The values are compared one by one, which also requires the scale that makes the last one 1.
    const auto aligned =
        SelfCalib_Rectify(ExactMatches(20, kIdentity.Cast<double>()), kSize, freedom, kFocal);
    EXPECT_THAT(aligned.homographies.right.values,
                testing::Pointwise(testing::FloatNear(1e-3), kIdentity.values));
  }
}

TEST(Rectify, SixParametersStayWithinTheirLimits) {
  // A roll of 0.5 radians, about 29 degrees, moves a point 200 pixels beside the centre by some 96
  // rows.
  const std::vector<PointMatch> rolled = ExactMatches(100, Knock({0, 0, 0.5}));
  EXPECT_GT(SelfCalib_Rectify(rolled, kSize, CameraFreedom::kSixParameters, kFocal).rms, 5);
  EXPECT_LT(SelfCalib_Rectify(rolled, kSize, CameraFreedom::kNineParameters, kFocal).rms, 6);
}

TEST(DisparityRange, TrimsTheExtremesOfTheAlignedMatches) {
  struct Case {
    std::vector<float> tight, loose, stray;  // Disparities at row errors of 1.5, 3 and 3.5.
    DisparityRange expected;
  };
  // In the first case the two smallest and the two largest of 1 to 6 are cut, which leaves 3 to 4.
  // Two tight matches alone give an inverted range, INT_MAX to INT_MIN, and in the last case the
  // maximum saturates at INT_MAX.
  for (const Case& c : {Case{{6, 1, 4, 3, 2, 5}, {}, {}, {3, 4}},
                        {{1, 2, 2.5f, 4, 4.5f, 6, 7}, {90, -90}, {50}, {2, 5}},
                        {{-2.5f, 1}, {0.2f, 7.6f}, {99}, {1, 8}},
                        {{1, 2}, {}, {}, {INT_MAX, INT_MIN}},
                        {{1}, {4.5f}, {9}, {INT_MAX, 5}},
                        {{1, 2, NAN, 3e20f, 4e20f, 5e20f}, {}, {}, {INT_MAX, INT_MAX}}}) {
    std::vector<PointMatch> matches;
    // With identities for both homographies, the row error is the difference of the y values and
    // the disparity is d. The loose matches carry their offset in the left picture instead, which
    // gives it the opposite sign.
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

  // Sized before the constructor's body runs: cvtColor writes into a matrix of the right size and
  // type, but allocates another one if they differ.
  Plane8 left_{kSize};
  Plane8 right_{kSize};
};

TEST_F(SelfCalibrationOfAScene, UndoesAKnockToTheRightCamera) {
  const Mat3d knock = Knock({0.012, 0, -0.015});
  Plane8 knocked(kSize);
  // warpPerspective takes the matrix as the map from source to destination, so a scene point at p
  // lands at knock * p, just as in ExactMatches.
  cv::warpPerspective(image::AsMat(right_), image::AsMat(knocked), cv::Matx33d(knock.values.data()),
                      image::ToCv(kSize), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  SelfCalibration result, withoutPool;
  ASSERT_EQ(SelfCalib_Run(test::SharedPool(), left_, knocked, 128, kFocal, result), Status::kOk);
  // The disparities of these points need not occur in the scene, because the knock acts on pixels
  // regardless of depth.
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
    // The range starts at values that no calibration here would yield, so that a write to it on
    // failure shows.
    SelfCalibration result = {{}, {}, {-7, 7}};
    return SelfCalib_Run(test::SharedPool(), left, right, maxShift, focal, result) ==
               Status::kBadState &&
           result.left == kIdentity.Cast<double>() && result.right == result.left &&
           result.range == DisparityRange{-7, 7};
  };
  const Rect part = {100, 100, 300, 250};
  const ConstView8 left = left_.view().Crop(part), right = right_.view().Crop(part);
  // The control: the same crops with good arguments do not fail, so the failures below come from
  // the one thing each call changes.
  EXPECT_FALSE(fails(left, right, 128, kFocal));
  EXPECT_TRUE(fails(left, right, 0, kFocal));
  EXPECT_TRUE(fails(left, right, 128, NAN));
  EXPECT_TRUE(fails(left, right, 128, 0));
  EXPECT_TRUE(fails(flat, flat, 128, kFocal));
  EXPECT_TRUE(fails(left, left, 128, kFocal)) << "one picture twice moves no corner";
  for (int side : {1, 5, 21}) {
    EXPECT_TRUE(fails(left.Crop({0, 0, side, side}), right.Crop({0, 0, side, side}), 128, kFocal));
  }
}

// A bright blob on grey, 14 pixels in radius, in which the tracker finds a single corner.
void DrawBlob(Plane8& plane, float cx, float cy) {
  constexpr int kRadius = 14;
  for (int y = static_cast<int>(cy) - kRadius; y <= cy + kRadius; ++y) {
    for (int x = static_cast<int>(cx) - kRadius; x <= cx + kRadius; ++x) {
      const float r2 = Square(x - cx) + Square(y - cy);
      // Pixels beyond the radius are skipped and not painted grey, so the corners of this square
      // cannot erase a neighbouring blob.
      if (r2 >= Square(kRadius) || !Rect::Of(plane.size()).Contains(Point{x, y})) continue;
      // The squared factor brings the Gaussian down to zero at the radius, so the rim has no step.
      // The centre gets 228 and a pixel 8 away 134; values stay between 128 and 228 and fit a
      // byte.
      plane.at(x, y) = static_cast<uint8_t>(
          std::lround(128 + 100 * std::exp(-r2 / 32) * Square(1 - r2 / Square(kRadius))));
    }
  }
}

// One blob near the middle of each of the tracker's 6 x 6 cells, at whole pixels, so that the
// matches reach the fit in the order of the cells. `rightOf(i, x, y)` places blob i in the right
// picture.
template <typename RightOf>
std::vector<PointMatch> BlobInEachCell(cv::RNG& random, RightOf rightOf) {
  std::vector<PointMatch> matches;
  for (int i = 0; i < 36; ++i) {
    // Blob 8 lies in column 2 and row 1, near (210, 90). The jitter is at most 5 pixels across and
    // 6 down, so left centres stay at least 48 pixels apart and the discs never overlap. `rightOf`
    // may draw from the same generator, so the order of these draws decides where later blobs lie.
    const float x = i % 6 * 80 + 50 + random.uniform(-5, 6);
    const float y = i / 6 * 60 + 30 + random.uniform(-6, 7);
    const PointF right = rightOf(i, x, y);
    matches.push_back({x, y, right.x, right.y});
  }
  return matches;
}

struct BlobPair {
  explicit BlobPair(std::span<const PointMatch> matches) {
    for (const PointMatch& match : matches) {
      DrawBlob(left, match.x1, match.y1);
      DrawBlob(right, match.x2, match.y2);
    }
  }

  Plane8 left = Plane8::Filled(kSize, 128);
  Plane8 right = Plane8::Filled(kSize, 128);
};

// The least residual of the nine-parameter camera pair over these matches: the root of the sum of
// squared Sampson errors and prior terms over the number of matches. Found in double precision by
// Gauss-Newton steps with numerical derivatives.
double LeastRectificationResidual(std::span<const PointMatch> matches, Size size, double focal) {
  using Parameters = cv::Vec<double, 9>;
  const double w = size.width, h = size.height;
  // Focal lengths are held as powers of three times w + h, which keeps them positive. For 400
  // pixels and 480 x 360 the exponent is about -0.675.
  const double exponent = std::log(focal / (w + h)) / std::log(3.0);
  // In order: left turns about y and z, right turns about x, y and z, the two focal exponents, and
  // the right principal point as a share of the picture's middle. The left camera has no turn
  // about x, because turning both cameras about the baseline changes no row error.
  const Parameters start(0, 0, 0, 0, 0, exponent, exponent, 1, 1);
  const auto rx = [](double a) {
    return cv::Matx33d(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  };
  const auto ry = [](double a) {
    return cv::Matx33d(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
  };
  const auto rz = [](double a) {
    return cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  };
  const auto residuals = [&](const Parameters& p) {
    const double f1 = (w + h) * std::pow(3.0, p[5]), f2 = (w + h) * std::pow(3.0, p[6]);
    const cv::Matx33d k1(1 / f1, 0, -w / 2 / f1, 0, 1 / f1, -h / 2 / f1, 0, 0, 1);
    const cv::Matx33d k2(1 / f2, 0, -p[7] * w / 2 / f2, 0, 1 / f2, -p[8] * h / 2 / f2, 0, 0, 1);
    // The cross product with the x axis: m1' * baseline * m2 is y2 * z1 - y1 * z2, which vanishes
    // when both rays lie in the same row.
    const cv::Matx33d baseline(0, 0, 0, 0, 0, -1, 0, 1, 0);
    const cv::Matx33d f =
        (rz(p[1]) * ry(p[0]) * k1).t() * baseline * (rz(p[4]) * ry(p[3]) * rx(p[2]) * k2);
    cv::Mat r(static_cast<int>(matches.size()) + 9, 1, CV_64F);
    for (size_t i = 0; i < matches.size(); ++i) {
      const cv::Vec3d m1(matches[i].x1, matches[i].y1, 1), m2(matches[i].x2, matches[i].y2, 1);
      const cv::Vec3d l1 = f.t() * m1, l2 = f * m2;
      // The signed root of the Sampson error. For two aligned cameras with equal focal lengths, a
      // row difference d counts as d / sqrt(2).
      r.at<double>(i) = m1.dot(l2) / std::hypot(l1[0], l1[1], std::hypot(l2[0], l2[1]));
    }
    // The prior: 0.01 radians away from the start costs as much as one pixel of residual.
    for (int k = 0; k < 9; ++k) r.at<double>(matches.size() + k) = 100 * (p[k] - start[k]);
    return r;
  };

  Parameters p = start;
  for (int iteration = 0; iteration < 20; ++iteration) {
    cv::Mat jacobian(static_cast<int>(matches.size()) + 9, 9, CV_64F);
    for (int k = 0; k < 9; ++k) {
      Parameters above = p, below = p;
      above[k] += 1e-6;
      below[k] -= 1e-6;
      cv::Mat((residuals(above) - residuals(below)) / 2e-6).copyTo(jacobian.col(k));
    }
    cv::Mat step;
    // The prior rows add 10000 to each diagonal element of the normal matrix. It therefore stays
    // positive definite, as Cholesky needs, even where the matches leave a parameter undetermined.
    cv::solve(jacobian.t() * jacobian, -jacobian.t() * residuals(p), step, cv::DECOMP_CHOLESKY);
    p += Parameters(step.ptr<double>());
  }
  const cv::Mat r = residuals(p);
  return std::sqrt(r.dot(r) / static_cast<double>(matches.size()));
}

TEST(SelfCalibrationOfBlobs, RefusesAFitThatLeavesMoreThanFivePixels) {
  // The right camera sits off the line through the left one, so that rows drift with disparity:
  // each blob lies 3 to 6 pixels nearer or farther than a disparity of 15, and `drift` rows lower
  // for each of those pixels. Only large turns of the cameras would undo that, and their priors
  // cost more than the residual does: about 4.5 and 5.5 pixels stay.
  struct Case {
    float drift;
    double residual;  // Pixels.
    Status status;
  };
  for (const Case& c : {Case{1.5f, 4.5, Status::kOk}, {1.833f, 5.5, Status::kBadState}}) {
    SCOPED_TRACE(c.drift);
    // Seeded anew for each case, so both have the same blobs and offsets and differ in the drift
    // alone.
    cv::RNG random(3);
    const std::vector<PointMatch> matches = BlobInEachCell(random, [&](int, float x, float y) {
      const float away = random.uniform(3.f, 6.f);
      const float sign = random.uniform(0, 2) == 0 ? -1.f : 1.f;
      // At a drift of 1.5, a blob 4 pixels nearer gets a disparity of 19 and lies 6 rows lower;
      // one 4 pixels farther gets 11 and lies 6 rows higher.
      return PointF{x - 15 - sign * away, y + c.drift * sign * away};
    });
    // Confirms, without the code under test, that the two cases lie on either side of five pixels.
    EXPECT_NEAR(LeastRectificationResidual(matches, kSize, kFocal), c.residual, 0.05);

    const BlobPair pair(matches);
    SelfCalibration result = {{}, {}, {-7, 7}};
    EXPECT_EQ(SelfCalib_Run(test::SharedPool(), pair.left, pair.right, 128, kFocal, result),
              c.status);
    if (c.status != Status::kOk) {
      EXPECT_EQ(result.left, kIdentity.Cast<double>());
      EXPECT_EQ(result.right, kIdentity.Cast<double>());
      EXPECT_EQ(result.range, (DisparityRange{-7, 7}));
    }
  }
}

TEST(SelfCalibrationOfBlobs, FitsTheLargerGroupOnlyIfTheSamplesReachIt) {
  // Two groups of blobs, each on rows of its own: the right picture shows the 16 of group A six
  // rows lower and the other 20 six rows higher, at disparities of 5 to 25. Counting from 0,
  // sample 261 is the first that lies within A and sample 350 the first within the other group,
  // so 300 samples fit A, while 240 would find neither group whole and 375 the larger one. Samples
  // that mix the groups agree with far fewer than 16 matches.
  const std::vector<int> groupA = {0, 1, 2, 7, 8, 9, 10, 11, 15, 20, 23, 24, 25, 28, 29, 33};
  const auto inA = [&](int i) { return std::ranges::binary_search(groupA, i); };
  cv::RNG random(8);
  const std::vector<PointMatch> matches = BlobInEachCell(random, [&](int i, float x, float y) {
    return PointF{x - random.uniform(5.f, 25.f), y + (inA(i) ? 6.f : -6.f)};
  });
  const std::vector<std::vector<int>> samples = DrawnSamples(36, 375);
  const auto firstWithin = [&](bool groupIsA) {
    // The search returns the position in the stream, counted from 0, or 375 if no sample lies
    // within the group. The asserts below thus fail first if the generator or the groups change.
    return std::ranges::find_if(samples,
                                [&](const std::vector<int>& sample) {
                                  return std::ranges::all_of(
                                      sample, [&](int i) { return inA(i) == groupIsA; });
                                }) -
           samples.begin();
  };
  ASSERT_EQ(firstWithin(true), 261);
  ASSERT_EQ(firstWithin(false), 350);

  const BlobPair pair(matches);
  SelfCalibration result;
  ASSERT_EQ(SelfCalib_Run(test::SharedPool(), pair.left, pair.right, 128, kFocal, result),
            Status::kOk);
  float worstOfA = 0, bestOfOthers = INFINITY;
  for (int i = 0; i < 36; ++i) {
    const float error = RowError(result.left, result.right, matches[i]);
    if (inA(i)) {
      worstOfA = std::max(worstOfA, error);
    } else {
      bestOfOthers = std::min(bestOfOthers, error);
    }
  }
  EXPECT_LT(worstOfA, 1);
  // The groups are 12 rows apart, 6 down against 6 up. A fit that aligns A leaves the others about
  // 12 rows off, so even their best match must exceed 10.
  EXPECT_GT(bestOfOthers, 10);
}

}  // namespace
}  // namespace nimbrel::disparity

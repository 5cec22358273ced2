/*
 * Describes a stereo pair by rotation angles and one focal exponent that both cameras share, and
 * derives from them the residuals and Jacobian for a fit and the homographies that align the rows.
 * The parameters become ray and rotation matrices, these a fundamental matrix, and that a signed
 * distance for each match. The analytic derivatives run through the same helpers with one factor
 * replaced by its derivative, so a change to a helper must keep both forms in step.
 */
#include "stereo/rectify/rotation_model.h"

#include <cmath>
#include <numbers>

#include "geometry/rotation.h"

namespace nimbrel::stereo {
namespace {

using geometry::Dot;
using geometry::Mat3d;
using Vec3d = geometry::Vec3<double>;

constexpr double kFocalBase = 3;
constexpr int kNoDerivative = -1;

// Positive for every ordinary exponent, so a fit needs no bound to keep it so: 640 x 480 gives
// 1120 at exponent 0 and about 373 at -1.
double FocalLength(double exponent, Size size) {
  return (size.width + size.height) * std::pow(kFocalBase, exponent);
}

// The inverse camera matrix, or its derivative by the focal exponent.
Mat3d PixelsToRays(double exponent, Size size, bool derivative = false) {
  // The focal length enters only as 1 / f, whose derivative is -ln 3 / f, so one factor serves all
  // four entries that hold it. The constant corner becomes 0.
  const double scale = (derivative ? -std::log(kFocalBase) : 1) / FocalLength(exponent, size);
  return {{scale, 0, -scale * size.width / 2, 0, scale, -scale * size.height / 2, 0, 0,
           derivative ? 0.0 : 1.0}};
}

// The two rotations, differentiated by parameter `by` if it is one of theirs.
Mat3d LeftRotation(const RotationParams& params, int by) {
  return rotationAboutAxis(Axis::kZ, params[kLeftRoll], by == kLeftRoll) *
         rotationAboutAxis(Axis::kY, params[kLeftYaw], by == kLeftYaw);
}

Mat3d RightRotation(const RotationParams& params, int by) {
  return rotationAboutAxis(Axis::kZ, params[kRightRoll], by == kRightRoll) *
         rotationAboutAxis(Axis::kY, params[kRightYaw], by == kRightYaw) *
         rotationAboutAxis(Axis::kX, params[kRightPitch], by == kRightPitch);
}

// The fundamental matrix of cameras that stand side by side once their pixels are mapped to rays.
Mat3d SideBySide(const Mat3d& leftRays, const Mat3d& rightRays) {
  // For two rays the product is z1 y2 - y1 z2, which is zero when their y / z agree, that is, when
  // both lie on one row.
  return Matrix3_Transpose(leftRays) * geometry::CrossMatrix<double>({1, 0, 0}) * rightRays;
}

Mat3d FundamentalDerivative(const RotationParams& params, Size size, int by) {
  const Mat3d left = LeftRotation(params, by), right = RightRotation(params, by);
  const Mat3d rays = PixelsToRays(params[kFocalExponent], size);
  // The rotation without parameter `by` comes back undifferentiated, so this is the whole
  // derivative. The focal length sits in both ray matrices, hence the two terms of the product
  // rule below.
  if (by != kFocalExponent) return SideBySide(left * rays, right * rays);
  const Mat3d change = PixelsToRays(params[kFocalExponent], size, true);
  return SideBySide(left * change, right * rays) + SideBySide(left * rays, right * change);
}

// What a match's distance is made of; all of it is linear in the matrix.
struct EpipolarTerms {
  EpipolarTerms(const Mat3d& f, const FeatureMatch& match) {
    const Vec3d p1 = {match.x1, match.y1, 1}, p2 = {match.x2, match.y2, 1};
    // The first picture's point stands on the left here, so `f` is the transpose of what
    // FMatrix_RANSAC finds.
    line1 = f * p2;
    line2 = Matrix3_Transpose(f) * p1;
    error = Dot(p1, line1);
  }

  double NormalsDot(const EpipolarTerms& other) const {
    return line1[0] * other.line1[0] + line1[1] * other.line1[1] + line2[0] * other.line2[0] +
           line2[1] * other.line2[1];
  }
  double norm() const { return std::sqrt(NormalsDot(*this)); }

  Vec3d line1, line2;
  double error;
};

}  // namespace

PointD applyHomography(const Mat3d& homography, PointD point) {
  const Vec3d mapped = homography * Vec3d{point.x, point.y, 1};
  return {mapped[0] / mapped[2], mapped[1] / mapped[2]};
}

Mat3d rotationAboutAxis(Axis axis, double angle, bool derivative) {
  // A quarter turn more makes cos into -sin and sin into cos, their derivatives. The axis's own
  // diagonal entry is a constant 1, so it is cleared afterwards.
  if (derivative) angle += std::numbers::pi / 2;
  Mat3d rotation = axis == Axis::kX   ? geometry::RotationX(angle)
                   : axis == Axis::kY ? geometry::RotationY(-angle)
                                      : geometry::RotationZ(angle);
  if (derivative) rotation(static_cast<int>(axis), static_cast<int>(axis)) = 0;
  return rotation;
}

Mat3d leftRotation(const RotationParams& params) { return LeftRotation(params, kNoDerivative); }
Mat3d rightRotation(const RotationParams& params) { return RightRotation(params, kNoDerivative); }

// Must stay the inverse of PixelsToRays. Both halve in floating point: 641 columns have their
// centre at 320.5.
Mat3d cameraMatrix(double focalExponent, Size size) {
  const double focal = FocalLength(focalExponent, size);
  return {{focal, 0, size.width / 2.0, 0, focal, size.height / 2.0, 0, 0, 1}};
}

Mat3d fundamentalMatrix(const RotationParams& params, Size size) {
  const Mat3d rays = PixelsToRays(params[kFocalExponent], size);
  return SideBySide(leftRotation(params) * rays, rightRotation(params) * rays);
}

zebVector computeResiduals(std::span<const FeatureMatch> matches, Size size,
                           const RotationParams& params) {
  const Mat3d f = fundamentalMatrix(params, size);
  zebVector residuals(matches.size());
  std::ranges::transform(matches, residuals.begin(), [&](const FeatureMatch& match) {
    const EpipolarTerms terms(f, match);
    // Dividing by the length of the error's gradient over the four coordinates gives roughly
    // pixels. The sign is kept, as the Jacobian differentiates the signed value.
    return terms.error / terms.norm();
  });
  return residuals;
}

zebMat computeJacobian(std::span<const FeatureMatch> matches, Size size,
                       const RotationParams& params) {
  const Mat3d f = fundamentalMatrix(params, size);
  std::array<Mat3d, kRotationParamCount> derivatives;
  for (int k = 0; k < kRotationParamCount; ++k) {
    derivatives[k] = FundamentalDerivative(params, size, k);
  }

  zebMat jacobian(static_cast<int>(matches.size()), kRotationParamCount);
  for (int i = 0; i < jacobian.rows(); ++i) {
    const EpipolarTerms terms(f, matches[i]);
    const double norm = terms.norm();
    for (int k = 0; k < kRotationParamCount; ++k) {
      const EpipolarTerms change(derivatives[k], matches[i]);
      // The quotient rule: `change` holds the derivatives of the terms, and the norm's own is
      // NormalsDot(change) / norm, hence the cube.
      jacobian(i, k) =
          change.error / norm - terms.error * terms.NormalsDot(change) / (norm * norm * norm);
    }
  }
  return jacobian;
}

zebMat computeJacobianByDifferences(std::span<const FeatureMatch> matches, Size size,
                                    const RotationParams& params) {
  constexpr double kRelativeStep = 0.01, kSmallestStep = 0.0001;
  const zebVector here = computeResiduals(matches, size, params);
  zebMat jacobian(static_cast<int>(matches.size()), kRotationParamCount);
  for (int k = 0; k < kRotationParamCount; ++k) {
    // The floor keeps the divisor above zero for a parameter at 0: 0.5 moves by 0.005, but 0.001
    // by 0.0001.
    const double step = std::max(kRelativeStep * std::abs(params[k]), kSmallestStep);
    RotationParams moved = params;
    moved[k] += step;
    const zebVector there = computeResiduals(matches, size, moved);
    for (int i = 0; i < jacobian.rows(); ++i) jacobian(i, k) = (there[i] - here[i]) / step;
  }
  return jacobian;
}

HomographyPair computeHomographies(const RotationParams& params, Size size) {
  const Mat3d camera = cameraMatrix(params[kFocalExponent], size);
  const Mat3d rays = PixelsToRays(params[kFocalExponent], size);
  const PointD centre = {size.width / 2.0, size.height / 2.0};

  const double drop = applyHomography(camera * leftRotation(params) * rays, centre).y - centre.y;
  // Turning both cameras alike about the x axis, their baseline, brings the left centre back to
  // its height without parting matched rows. A separate turn for each picture would part them.
  const Mat3d levelling = geometry::RotationX(std::atan2(drop, camera(0, 0)));
  const auto centred = [&](const Mat3d& rotation) {
    Mat3d moved = camera;
    // Only the column offset changes, so rows stay aligned: if the centre of a 640 wide picture
    // lands at 350, the offset becomes 290 and the centre returns to 320.
    moved(0, 2) = size.width - applyHomography(camera * levelling * rotation * rays, centre).x;
    return moved * levelling * rotation * rays;
  };
  return {centred(leftRotation(params)), centred(rightRotation(params))};
}

}  // namespace nimbrel::stereo

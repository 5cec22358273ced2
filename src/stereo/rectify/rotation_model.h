// The model behind a rectification without calibration: two equal cameras, with the principal point
// at the centre of the picture, each turned a little until their rows agree.
#pragma once

#include <array>
#include <span>

#include "base/shapes.h"
#include "geometry/mat3.h"
#include "stereo/features/keypoint.h"
#include "stereo/linalg/linear_algebra.h"

namespace nimbrel::stereo {

// Five angles in radians, and the exponent a of the focal length (width + height) * 3^a.
enum RotationParam { kLeftYaw, kLeftRoll, kRightPitch, kRightYaw, kRightRoll, kFocalExponent };
inline constexpr int kRotationParamCount = 6;
using RotationParams = std::array<double, kRotationParamCount>;

// From points of each picture to rectified points.
struct HomographyPair {
  geometry::Mat3d left = geometry::Mat3_Identity<double>();
  geometry::Mat3d right = geometry::Mat3_Identity<double>();

  HomographyPair Inverse() const { return {Matrix3_Inverse(left), Matrix3_Inverse(right)}; }

  friend bool operator==(const HomographyPair&, const HomographyPair&) = default;
};

struct PointD {
  double x, y;
};

PointD applyHomography(const geometry::Mat3d& homography, PointD point);

enum class Axis { kX, kY, kZ };

// The rotation, or its derivative by the angle. The one about y turns the left-handed way.
geometry::Mat3d rotationAboutAxis(Axis axis, double angle, bool derivative = false);

geometry::Mat3d leftRotation(const RotationParams& params);
geometry::Mat3d rightRotation(const RotationParams& params);
geometry::Mat3d cameraMatrix(double focalExponent, Size size);

// The F of p1' * F * p2 = 0.
geometry::Mat3d fundamentalMatrix(const RotationParams& params, Size size);

// The signed first-order distance of each match from the model, in pixels.
zebVector computeResiduals(std::span<const FeatureMatch> matches, Size size,
                           const RotationParams& params);

// The derivatives of those distances: a row for each match, a column for each parameter.
zebMat computeJacobian(std::span<const FeatureMatch> matches, Size size,
                       const RotationParams& params);
zebMat computeJacobianByDifferences(std::span<const FeatureMatch> matches, Size size,
                                    const RotationParams& params);

// They keep the centre of the left picture on the middle row, and both centres on the middle
// column.
HomographyPair computeHomographies(const RotationParams& params, Size size);

}  // namespace nimbrel::stereo

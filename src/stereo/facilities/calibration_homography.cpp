/*
 * Builds one homography for each camera out of the calibration block alone. Each takes a pixel to
 * a ray through the inverse camera matrix, and the auxiliary camera's rays are also rotated by the
 * calibrated rotation. Both then go through one common matrix made from the direction of the
 * translation and the target view.
 */
#include "stereo/facilities/calibration_homography.h"

#include <cmath>

namespace nimbrel::stereo {
namespace {

using geometry::Mat3d;

// Block entries: the rotation vector, the translation, then each camera's fx, fy, cx, cy.
constexpr int kRotation = 0, kTranslation = 3, kMainIntrinsics = 22, kAuxIntrinsics = 26;

// The inverse of a camera matrix that starts at `first` in the block.
Mat3d InverseCamera(const geometry::CalibrationBlock& block, int first) {
  // Both focal lengths must be nonzero. With fx = 500 and cx = 320, column 320 goes to 0 and
  // column 820 to 1.
  const double fx = block[first], fy = block[first + 1];
  const double cx = block[first + 2], cy = block[first + 3];
  return {{1 / fx, 0, -cx / fx, 0, 1 / fy, -cy / fy, 0, 0, 1}};
}

}  // namespace

Mat3d RotationVector_ToMatrix(const geometry::Vec3<float>& r) {
  constexpr float kSmallestAngle = 2.220446e-16f;
  const float theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  // Avoids dividing by a zero angle, where the axis is undefined.
  if (theta < kSmallestAngle) return geometry::Mat3_Identity<double>();
  const float k0 = r[0] / theta, k1 = r[1] / theta, k2 = r[2] / theta;
  const auto c = static_cast<float>(std::cos(double{theta}));
  const auto s = static_cast<float>(std::sin(double{theta}));
  const float v = 1 - c;
  // For r = (0, 0, pi / 2) this takes the y axis to the x axis, where the usual matrix takes x to
  // y. Flipping the signs of the `s` terms would reverse the rotation.
  return {{c + v * k0 * k0, v * k0 * k1 + s * k2, v * k0 * k2 - s * k1,  //
           v * k0 * k1 - s * k2, c + v * k1 * k1, v * k1 * k2 + s * k0,  //
           v * k0 * k2 + s * k1, v * k1 * k2 - s * k0, c + v * k2 * k2}};
}

HomographyPair Homography_FromCalibration(const geometry::CalibrationBlock* calibration, int w,
                                          int h, float sA, float sB) {
  if (calibration == nullptr) return {};
  const geometry::CalibrationBlock& block = *calibration;
  const float t0 = block[kTranslation], t1 = block[kTranslation + 1];
  const float t2 = block[kTranslation + 2];
  const float txy = std::sqrt(t0 * t0 + t1 * t1);
  const float tn = std::sqrt(t0 * t0 + t1 * t1 + t2 * t2);
  // Without a sideways baseline there is no direction to align the rows with.
  if (!(txy > 0)) return {};

  // Only ratios of the translation are used, so its unit does not matter.
  const double cosZ = double{t0} / txy, sinZ = double{t1} / txy;
  const double cosY = double{txy} / tn, sinY = double{t2} / tn;
  // Takes the ray (0, 0, 1) to the middle of the picture, in whole pixels: a width of 641 gives
  // 320.
  const Mat3d view = {{sA, 0, double(w / 2), 0, sB, double(h / 2), 0, 0, 1}};
  const Mat3d aboutZ = {{cosZ, sinZ, 0, -sinZ, cosZ, 0, 0, 0, 1}};
  const Mat3d aboutY = {{cosY, 0, sinY, 0, 1, 0, -sinY, 0, cosY}};
  const geometry::Vec3<float> rotation = {block[kRotation], block[kRotation + 1],
                                          block[kRotation + 2]};
  const Mat3d common = view * aboutZ * aboutY;
  return {common * InverseCamera(block, kMainIntrinsics),
          common * RotationVector_ToMatrix(rotation) * InverseCamera(block, kAuxIntrinsics)};
}

}  // namespace nimbrel::stereo

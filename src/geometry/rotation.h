// Rotations as matrices, as angles, and as vectors (the axis times the angle in radians).
#pragma once

#include <cmath>

#include "geometry/mat3.h"

namespace nimbrel::geometry {

// Right-handed rotations about one axis, in radians.
template <typename T>
Mat3<T> RotationX(T angle) {
  const T c = std::cos(angle), s = std::sin(angle);
  return {{1, 0, 0, 0, c, -s, 0, s, c}};
}

template <typename T>
Mat3<T> RotationY(T angle) {
  const T c = std::cos(angle), s = std::sin(angle);
  return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}

template <typename T>
Mat3<T> RotationZ(T angle) {
  const T c = std::cos(angle), s = std::sin(angle);
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

template <typename T>
Mat3<T> Rodrigues_ToMatrix(const Vec3<T>& vector);

// A matrix that is not quite a rotation counts as the nearest one that is.
template <typename T>
Vec3<T> Rodrigues_FromMatrix(const Mat3<T>& matrix);

// The rotation vector of transpose(Rx * Ry * Rz), the calibration's convention for three angles
// in degrees. `pi` is the value that the caller's data was made with.
template <typename T>
Vec3<T> RotationFromDegrees(const Vec3<T>& degrees, double pi);

}  // namespace nimbrel::geometry

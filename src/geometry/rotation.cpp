/*
 * Converts between rotation matrices and rotation vectors, and turns three calibration angles into
 * such a vector. The way from matrix to vector first replaces the input by u * transpose(v) of its
 * decomposition, then reads the axis from the antisymmetric part, or from the symmetric part near
 * a half turn. The three angles take that same route.
 */
#include "geometry/rotation.h"

#include <algorithm>

#include "geometry/svd.h"

namespace nimbrel::geometry {
namespace {

// Below this sine of the angle, the antisymmetric part no longer shows the axis.
constexpr double kSmallSine = 1e-5;

template <typename T>
Vec3<T> Scaled(const Vec3<T>& v, T factor) {
  return {v[0] * factor, v[1] * factor, v[2] * factor};
}

template <typename T>
Mat3<T> NearestRotation(const Mat3<T>& m) {
  const Svd<T> svd = *Svd_Decompose(Matrix<T>(m));
  return svd.u.ToMat3() * Mat3_Transpose(svd.v.ToMat3());
}

// The axis of a half turn, of any length, from the symmetric part.
template <typename T>
Vec3<T> HalfTurnAxis(const Mat3<T>& r) {
  // For a half turn r = 2 * a * transpose(a) - I, so this is the size of a[i]; rounding can take
  // the square below 0.
  const auto magnitude = [&](int i) { return std::sqrt(std::max((r(i, i) + 1) / 2, T{0})); };
  const T x = magnitude(0);
  const T y = r(0, 1) < 0 ? -magnitude(1) : magnitude(1);
  const T z = r(0, 2) < 0 ? -magnitude(2) : magnitude(2);
  // Both signs were read off products with x, which say nothing when x is the smallest.
  const bool wrongSign = x < std::abs(y) && x < std::abs(z) && (r(1, 2) > 0) != (y * z > 0);
  // For the axis (0, 0.6, -0.8), r(0, 1) and r(0, 2) are 0 and leave y and z positive, but r(1, 2)
  // = -0.96 shows that their signs differ, so z is negated.
  return {x, y, wrongSign ? -z : z};
}

}  // namespace

template <typename T>
Mat3<T> Rodrigues_ToMatrix(const Vec3<T>& vector) {
  const T angle = std::sqrt(Dot(vector, vector));
  // Keeps the division by the angle below away from 0.
  if (angle < kNegligible) return Mat3_Identity<T>();
  const Vec3<T> axis = Scaled(vector, 1 / angle);
  Mat3<T> outer;
  for (int i = 0; i < 9; ++i) outer[i] = axis[i / 3] * axis[i % 3];
  const T cosine = std::cos(angle);
  return Mat3_Identity<T>() * cosine + outer * (1 - cosine) + CrossMatrix(axis) * std::sin(angle);
}

template <typename T>
Vec3<T> Rodrigues_FromMatrix(const Mat3<T>& matrix) {
  const Mat3<T> r = NearestRotation(matrix);
  const Vec3<T> skew = {r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1)};
  const T sine = std::sqrt(Dot(skew, skew)) / 2;
  // Rounding can push the value just past 1, where acos gives NaN.
  const T cosine = std::clamp<T>((r(0, 0) + r(1, 1) + r(2, 2) - 1) / 2, -1, 1);
  const T angle = std::acos(cosine);
  // The skew vector is the axis times 2 * sine. The negated test also sends a NaN this way, so it
  // reaches the result.
  if (!(sine < kSmallSine)) return Scaled(skew, angle / (2 * sine));
  if (cosine > 0) return {};
  const Vec3<T> axis = HalfTurnAxis(r);
  return Scaled(axis, angle / std::sqrt(Dot(axis, axis)));
}

// Angles beyond a half turn come back as the shorter turn: 270 degrees about x alone gives (pi /
// 2, 0, 0).
template <typename T>
Vec3<T> RotationFromDegrees(const Vec3<T>& degrees, double pi) {
  const auto radians = [&](int i) { return static_cast<T>(degrees[i] / 180.0 * pi); };
  return Rodrigues_FromMatrix(
      Mat3_Transpose(RotationX(radians(0)) * RotationY(radians(1)) * RotationZ(radians(2))));
}

template Mat3f Rodrigues_ToMatrix(const Vec3<float>&);
template Mat3d Rodrigues_ToMatrix(const Vec3<double>&);
template Vec3<float> Rodrigues_FromMatrix(const Mat3f&);
template Vec3<double> Rodrigues_FromMatrix(const Mat3d&);
template Vec3<float> RotationFromDegrees(const Vec3<float>&, double);
template Vec3<double> RotationFromDegrees(const Vec3<double>&, double);

}  // namespace nimbrel::geometry

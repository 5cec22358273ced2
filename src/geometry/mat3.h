// 3 x 3 matrices and 3-vectors as plain values, in single or double precision.
#pragma once

#include <array>
#include <cmath>
#include <limits>

namespace nimbrel::geometry {

template <typename T>
using Vec3 = std::array<T, 3>;

// Row by row; `Mat3<T>{}` is the zero matrix.
template <typename T>
struct Mat3 {
  // The initialiser matters: a plain `Mat3<T> m;` starts zeroed too, also in constant expressions.
  std::array<T, 9> values{};

  // The index is not checked. Row 1, column 2 is element 5.
  constexpr T& operator()(int row, int col) { return values[3 * row + col]; }
  constexpr T operator()(int row, int col) const { return values[3 * row + col]; }
  constexpr T& operator[](int i) { return values[i]; }
  constexpr T operator[](int i) const { return values[i]; }

  template <typename U>
  constexpr Mat3<U> Cast() const {
    Mat3<U> result;
    for (int i = 0; i < 9; ++i) result[i] = static_cast<U>(values[i]);
    return result;
  }

  // Compares element by element with the number type's own ==, so 0 equals -0 and a matrix that
  // holds a NaN does not equal itself.
  friend bool operator==(const Mat3&, const Mat3&) = default;
};

using Mat3f = Mat3<float>;
using Mat3d = Mat3<double>;

// Determinants and lengths up to this count as zero, in either precision.
inline constexpr double kNegligible = std::numeric_limits<double>::epsilon();

template <typename T>
constexpr Mat3<T> Mat3_Zero() {
  return {};
}

template <typename T>
constexpr Mat3<T> Mat3_Identity() {
  return {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

template <typename T>
constexpr Mat3<T> Mat3_Transpose(const Mat3<T>& a) {
  return {{a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}};
}

template <typename T>
constexpr Mat3<T> Mat3_Mul(const Mat3<T>& a, const Mat3<T>& b) {
  // A separate result, so that an argument may also be the target, as in a = a * b.
  Mat3<T> product;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      product(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
  }
  return product;
}

template <typename T>
constexpr Mat3<T> operator*(const Mat3<T>& a, const Mat3<T>& b) {
  return Mat3_Mul(a, b);
}

template <typename T>
constexpr Vec3<T> operator*(const Mat3<T>& m, const Vec3<T>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// T is deduced from both arguments, so the factor must have exactly the matrix's number type: a
// Mat3f times 0.5 does not compile, times 0.5f it does.
template <typename T>
constexpr Mat3<T> operator*(Mat3<T> m, T factor) {
  for (T& value : m.values) value *= factor;
  return m;
}

template <typename T>
constexpr Mat3<T> operator+(Mat3<T> a, const Mat3<T>& b) {
  for (int i = 0; i < 9; ++i) a[i] += b[i];
  return a;
}

template <typename T>
constexpr T Dot(const Vec3<T>& a, const Vec3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Grows with the cube of the matrix's scale, which matters wherever it is compared with a fixed
// limit.
template <typename T>
constexpr T Mat3_Determinant(const Mat3<T>& a) {
  return a[0] * a[4] * a[8] + a[1] * a[5] * a[6] + a[2] * a[3] * a[7] - a[0] * a[5] * a[7] -
         a[8] * a[1] * a[3] - a[6] * a[4] * a[2];
}

// The identity for a singular matrix.
template <typename T>
Mat3<T> Mat3_Inverse(const Mat3<T>& a) {
  const T determinant = Mat3_Determinant(a);
  // The limit is absolute, not relative to the elements: 1e-6 times the identity has determinant
  // 1e-18 and is treated as singular. A NaN determinant compares false, goes on, and makes the
  // whole result NaN.
  if (std::abs(determinant) <= kNegligible) return Mat3_Identity<T>();
  // The cofactors, already transposed: element 1 comes from the minor without row 1 and column 0.
  const Mat3<T> adjugate = {
      {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
       a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
       a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]}};
  return adjugate * (1 / determinant);
}

template <typename T>
bool IsFinite(const Mat3<T>& m) {
  // One infinity or NaN is enough to fail.
  for (T value : m.values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// The matrix that multiplies like a cross product with v from the left.
template <typename T>
constexpr Mat3<T> CrossMatrix(const Vec3<T>& v) {
  // For v = (0, 0, 1) the product with (1, 0, 0) is (0, 1, 0), as z cross x is y. Swapping the
  // operands of the cross product flips every sign.
  return {{0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0}};
}

}  // namespace nimbrel::geometry

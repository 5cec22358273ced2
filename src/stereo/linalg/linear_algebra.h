// The stereo library's checked face over the matrices of geometry/.
//
// Each routine serves every element type, and owning matrices as well as views. One whose
// precondition does not hold leaves its outputs as they were; a getter then gives 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "geometry/mat3.h"
#include "geometry/matrix.h"

namespace nimbrel::stereo {

using zebMat = geometry::Matrix<double>;
using zebMatf = geometry::Matrix<float>;
using zebMatI = geometry::Matrix<int32_t>;
using zebVector = std::vector<double>;

// A matrix over elements that someone else owns, row by row.
template <typename T>
class MatrixView {
 public:
  MatrixView(int rows, int cols, T* data) : rows_(rows), cols_(cols), data_(data) {}

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::span<T> values() const { return {data_, static_cast<size_t>(rows_) * cols_}; }
  T& operator()(int r, int c) const { return data_[static_cast<size_t>(r) * cols_ + c]; }

 private:
  int rows_;
  int cols_;
  T* data_;
};

namespace shape {

inline bool Below(int index, int count) { return index >= 0 && index < count; }
bool Holds(const auto& m, int r, int c) { return Below(r, m.rows()) && Below(c, m.cols()); }
bool Is(const auto& m, int rows, int cols) { return m.rows() == rows && m.cols() == cols; }
bool Same(const auto& a, const auto& b) { return Is(a, b.rows(), b.cols()); }
bool Apart(const auto& a, const auto& b) { return a.values().data() != b.values().data(); }

}  // namespace shape

// Zeroed. Nothing without memory, for a negative side, and for 2 GiB or more.
template <typename T = double>
std::optional<geometry::Matrix<T>> STEREOMATCH_zebCreateMat(int rows, int cols) {
  if (rows < 0 || cols < 0 || int64_t{rows} * cols > int64_t{INT32_MAX / sizeof(T)}) return {};
  try {
    return geometry::Matrix<T>(rows, cols);
  } catch (const std::bad_alloc&) {
    return {};
  }
}
inline constexpr auto& STEREOMATCH_zebCreateMatf = STEREOMATCH_zebCreateMat<float>;
inline constexpr auto& STEREOMATCH_zebCreateMatI = STEREOMATCH_zebCreateMat<int32_t>;
std::optional<zebVector> STEREOMATCH_zebCreateVector(int rows);

template <typename T>
MatrixView<T> STEREOMATCH_zebMakeMat(int rows, int cols, T* data) {
  return {rows, cols, data};
}

void STEREOMATCH_zebMatZero(auto&& m) { std::ranges::fill(m.values(), 0); }

void STEREOMATCH_zebCopyMat(const auto& src, auto&& dst) {
  if (shape::Same(src, dst) && shape::Apart(src, dst)) {
    std::ranges::copy(src.values(), dst.values().begin());
  }
}

auto STEREOMATCH_zebmGet(const auto& m, int row, int col) {
  return shape::Holds(m, row, col) ? m(row, col) : 0;
}

void STEREOMATCH_zebmSet(auto&& m, int row, int col, auto value) {
  if (shape::Holds(m, row, col)) m(row, col) = value;
}

auto STEREOMATCH_zebvGet(const auto& vector, int row) {
  return shape::Below(row, static_cast<int>(vector.size())) ? vector[row] : 0;
}

void STEREOMATCH_zebvSet(auto& vector, int row, auto value) {
  if (shape::Below(row, static_cast<int>(vector.size()))) vector[row] = value;
}

// c = a * b, where c is neither a nor b.
void STEREOMATCH_zebMatMul(const auto& a, const auto& b, auto&& c) {
  if (a.cols() != b.rows() || !shape::Is(c, a.rows(), b.cols())) return;
  if (!shape::Apart(a, c) || !shape::Apart(b, c)) return;
  STEREOMATCH_zebMatZero(c);
  for (int r = 0; r < a.rows(); ++r) {
    for (int k = 0; k < a.cols(); ++k) {
      for (int j = 0; j < b.cols(); ++j) c(r, j) += a(r, k) * b(k, j);
    }
  }
}

void STEREOMATCH_zebMatMulVector(const auto& a, const zebVector& b, zebVector& c) {
  STEREOMATCH_zebMatMul(a, MatrixView(static_cast<int>(b.size()), 1, b.data()),
                        MatrixView(static_cast<int>(c.size()), 1, c.data()));
}

// Element by element; c may be a or b. Integers wrap.
void CombineElements(const auto& a, const auto& b, auto&& c, auto operation) {
  if (!shape::Same(a, c) || !shape::Same(b, c)) return;
  std::ranges::transform(a.values(), b.values(), c.values().begin(), [=]<typename T>(T x, T y) {
    using Wide = std::conditional_t<std::is_integral_v<T>, int64_t, T>;
    return static_cast<T>(operation(Wide{x}, Wide{y}));
  });
}

void STEREOMATCH_zebMatDotMul(const auto& a, const auto& b, auto&& c) {
  CombineElements(a, b, c, std::multiplies());
}
void STEREOMATCH_zebMatAdd(const auto& a, const auto& b, auto&& c) {
  CombineElements(a, b, c, std::plus());
}
void STEREOMATCH_zebMatSub(const auto& a, const auto& b, auto&& c) {
  CombineElements(a, b, c, std::minus());
}

void STEREOMATCH_zebGetTranspose(const auto& src, auto&& dst) {
  if (!shape::Is(dst, src.cols(), src.rows())) return;
  for (int r = 0; r < src.rows(); ++r) {
    for (int c = 0; c < src.cols(); ++c) dst(c, r) = src(r, c);
  }
}

void STEREOMATCH_zebSwapRows(auto&& m, int first, int second) {
  if (!shape::Below(first, m.rows()) || !shape::Below(second, m.rows())) return;
  for (int c = 0; c < m.cols(); ++c) std::swap(m(first, c), m(second, c));
}

void STEREOMATCH_zebSwapCols(auto&& m, int first, int second) {
  if (!shape::Below(first, m.cols()) || !shape::Below(second, m.cols())) return;
  for (int r = 0; r < m.rows(); ++r) std::swap(m(r, first), m(r, second));
}

inline double STEREOMATCH_zebVecSqNorm(std::span<const double> vector) {
  return std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0);
}

// The fixed-size routines. A singular matrix has the identity for its inverse.
inline constexpr auto& Matrix3_Zero = geometry::Mat3_Zero<double>;
inline constexpr auto& Matrix3_Identity = geometry::Mat3_Identity<double>;
inline constexpr auto& Matrix3_Transpose = geometry::Mat3_Transpose<double>;
inline constexpr auto& Matrix3_Determinant = geometry::Mat3_Determinant<double>;
inline constexpr auto& Matrix3_Multiply = geometry::Mat3_Mul<double>;
inline constexpr auto& Matrix3f_Multiply = geometry::Mat3_Mul<float>;
inline constexpr auto& Matrix3_Inverse = geometry::Mat3_Inverse<double>;
inline constexpr auto& Matrix3f_Inverse = geometry::Mat3_Inverse<float>;
inline constexpr auto& Vector3_Dot = geometry::Dot<double>;
inline constexpr auto& Vector3f_Dot = geometry::Dot<float>;

inline geometry::Mat3d Matrix3_Add(const geometry::Mat3d& a, const geometry::Mat3d& b) {
  return a + b;
}

template <typename T>
geometry::Vec3<T> Matrix3_MulVector(const geometry::Mat3<T>& m, const geometry::Vec3<T>& v) {
  return m * v;
}

// Ignores the directions whose singular value is below 1e-5 of the largest.
geometry::Mat3d Matrix3_PseudoInverse(const geometry::Mat3d& a);

template <typename T>
T STEREOMATCH_Matrix3GetVal(const geometry::Mat3<T>& m, int row, int col) {
  return STEREOMATCH_zebmGet(MatrixView(3, 3, m.values.data()), row, col);
}

template <typename T>
void STEREOMATCH_Matrix3SetVal(geometry::Mat3<T>& m, int row, int col, T value) {
  STEREOMATCH_zebmSet(MatrixView(3, 3, m.values.data()), row, col, value);
}

template <typename T>
T STEREOMATCH_Vector3GetVal(const geometry::Vec3<T>& v, int row) {
  return STEREOMATCH_zebvGet(v, row);
}

template <typename T>
void STEREOMATCH_Vector3SetVal(geometry::Vec3<T>& v, int row, T value) {
  STEREOMATCH_zebvSet(v, row, value);
}

// Replaces a by u of a = u * diag(w) * transpose(v), the largest singular value first. False, with
// nothing changed, when a has fewer rows than columns.
bool SVD_Decompose(zebMat& a, zebVector& w, zebMat& v);

// The x of a * x = b; nothing when a is not square, not of b's size, or exactly singular.
std::optional<zebVector> solveLU(zebMat a, std::span<const double> b);

}  // namespace nimbrel::stereo

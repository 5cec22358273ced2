// Small dense matrices whose size is known only at run time.
#pragma once

#include <algorithm>
#include <cassert>
#include <span>
#include <utility>
#include <vector>

#include "geometry/mat3.h"

namespace nimbrel::geometry {

// Row by row, zeroed at creation.
template <typename T>
class Matrix {
 public:
  Matrix() = default;
  // The cast comes before the multiplication, so the element count is computed in size_t and not
  // in int. The vector zeroes its elements, which the matrix product relies on.
  Matrix(int rows, int cols)
      : rows_(rows), cols_(cols), values_(static_cast<size_t>(rows) * cols) {}
  explicit Matrix(const Mat3<T>& m)
      : rows_(3), cols_(3), values_(m.values.begin(), m.values.end()) {}

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::span<T> values() { return values_; }
  std::span<const T> values() const { return values_; }
  // A view into the matrix's own storage, valid only as long as that storage is. Index also checks
  // column 0, so the matrix needs at least one column.
  std::span<T> row(int r) { return values().subspan(Index(r, 0), cols_); }
  std::span<const T> row(int r) const { return values().subspan(Index(r, 0), cols_); }
  T& operator()(int r, int c) { return values_[Index(r, c)]; }
  T operator()(int r, int c) const { return values_[Index(r, c)]; }

  // Equal rows are allowed and change nothing; Lu passes them when the pivot is already in place.
  void SwapRows(int a, int b) {
    for (int c = 0; c < cols_; ++c) std::swap((*this)(a, c), (*this)(b, c));
  }

  void SwapCols(int a, int b) {
    for (int r = 0; r < rows_; ++r) std::swap((*this)(r, a), (*this)(r, b));
  }

  Matrix Transposed() const {
    Matrix result(cols_, rows_);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) result(c, r) = (*this)(r, c);
    }
    return result;
  }

  Mat3<T> ToMat3() const {
    // The copy below takes nine elements whatever the size, so the caller must ensure 3 x 3.
    assert(rows_ == 3 && cols_ == 3);
    Mat3<T> result;
    std::copy_n(values_.begin(), result.values.size(), result.values.begin());
    return result;
  }

  // Every element is summed in T, in the order of the inner index.
  friend Matrix operator*(const Matrix& a, const Matrix& b) {
    assert(a.cols_ == b.rows_);
    Matrix product(a.rows_, b.cols_);
    for (int r = 0; r < a.rows_; ++r) {
      // With k outside c, the inner loop runs along whole rows of b and the product, which lie
      // contiguously in memory.
      for (int k = 0; k < a.cols_; ++k) {
        for (int c = 0; c < b.cols_; ++c) product(r, c) += a(r, k) * b(k, c);
      }
    }
    return product;
  }

 private:
  size_t Index(int r, int c) const {
    assert(r >= 0 && r < rows_ && c >= 0 && c < cols_);
    return static_cast<size_t>(r) * cols_ + c;
  }

  // The product of the two sizes equals the length of values_; Index depends on it.
  int rows_ = 0;
  int cols_ = 0;
  std::vector<T> values_;
};

}  // namespace nimbrel::geometry

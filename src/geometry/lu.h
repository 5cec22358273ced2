// Linear systems by LU factorisation with scaled partial pivoting.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/matrix.h"

namespace nimbrel::geometry {

template <typename T>
class Lu {
 public:
  // Factorises a square matrix; nothing when a whole row or a scaled pivot lies below `tiny`.
  static std::optional<Lu> Factor(Matrix<T> a, T tiny = T(1e-20)) {
    const int n = a.rows();
    std::vector<T> scales(n);
    for (int r = 0; r < n; ++r) {
      T largest = 0;
      for (T value : a.row(r)) largest = std::max(largest, std::abs(value));
      if (largest < tiny) return std::nullopt;
      scales[r] = 1 / largest;
    }

    std::vector<int> pivots(n);
    for (int k = 0; k < n; ++k) {
      const auto merit = [&](int r) { return scales[r] * std::abs(a(r, k)); };
      int pivot = k;
      for (int r = k + 1; r < n; ++r) {
        if (merit(r) > merit(pivot)) pivot = r;
      }
      if (merit(pivot) < tiny) return std::nullopt;
      a.SwapRows(k, pivot);
      scales[pivot] = scales[k];
      pivots[k] = pivot;
      EliminateBelow(a, k);
    }
    return Lu(std::move(a), std::move(pivots));
  }

  // The x of a * x = b.
  std::vector<T> Solve(std::span<const T> b) const {
    const int n = factors_.rows();
    std::vector<T> x(b.begin(), b.end());
    for (int i = 0; i < n; ++i) {
      std::swap(x[i], x[pivots_[i]]);
      for (int j = 0; j < i; ++j) x[i] -= factors_(i, j) * x[j];
    }
    for (int i = n - 1; i >= 0; --i) {
      for (int j = i + 1; j < n; ++j) x[i] -= factors_(i, j) * x[j];
      x[i] /= factors_(i, i);
    }
    return x;
  }

 private:
  Lu(Matrix<T> factors, std::vector<int> pivots)
      : factors_(std::move(factors)), pivots_(std::move(pivots)) {}

  static void EliminateBelow(Matrix<T>& a, int k) {
    const T inverse = 1 / a(k, k);
    for (int r = k + 1; r < a.rows(); ++r) {
      a(r, k) *= inverse;
      for (int c = k + 1; c < a.cols(); ++c) a(r, c) -= a(r, k) * a(k, c);
    }
  }

  Matrix<T> factors_;        // L below the diagonal (its own is all ones), U on and above it.
  std::vector<int> pivots_;  // The row that step k exchanged with row k.
};

}  // namespace nimbrel::geometry

// Singular value decomposition by the Golub-Reinsch method, for float and double.
#pragma once

#include <optional>
#include <vector>

#include "geometry/matrix.h"

namespace nimbrel::geometry {

// a = u * diag(w) * transpose(v), for a matrix a of m rows and n columns.
template <typename T>
struct Svd {
  Matrix<T> u;       // m x n
  std::vector<T> w;  // n values, none negative, the largest first.
  Matrix<T> v;       // n x n
  bool converged;    // If not, the factors are where the iteration stood at its limit.
};

// For any shape. With m < n the last columns of v span the null space.
template <typename T>
Svd<T> ComputeSvd(Matrix<T> a);

// For m >= n only: otherwise it complains on the standard error stream and gives nothing.
template <typename T>
std::optional<Svd<T>> Svd_Decompose(Matrix<T> a);

}  // namespace nimbrel::geometry

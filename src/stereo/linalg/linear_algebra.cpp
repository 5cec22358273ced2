#include "stereo/linalg/linear_algebra.h"

#include <limits>

#include "geometry/lu.h"
#include "geometry/svd.h"

namespace nimbrel::stereo {

using geometry::Mat3d;

std::optional<zebVector> STEREOMATCH_zebCreateVector(int rows) {
  if (rows < 0 || static_cast<size_t>(rows) > INT32_MAX / sizeof(double)) return {};
  try {
    return zebVector(rows);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

Mat3d Matrix3_PseudoInverse(const Mat3d& a) {
  constexpr double kWeakestDirection = 1e-5;
  const geometry::Svd<double> svd = geometry::ComputeSvd(zebMat(a));
  if (svd.w[0] <= geometry::kNegligible) return {};
  Mat3d reciprocals;
  for (int i = 0; i < 3; ++i) {
    if (svd.w[i] >= kWeakestDirection * svd.w[0]) reciprocals(i, i) = 1 / svd.w[i];
  }
  return svd.v.ToMat3() * reciprocals * Matrix3_Transpose(svd.u.ToMat3());
}

bool SVD_Decompose(zebMat& a, zebVector& w, zebMat& v) {
  if (a.rows() < a.cols()) return false;
  geometry::Svd<double> svd = geometry::ComputeSvd(a);
  a = std::move(svd.u);
  w = std::move(svd.w);
  v = std::move(svd.v);
  return true;
}

std::optional<zebVector> solveLU(zebMat a, std::span<const double> b) {
  const auto size = static_cast<int>(b.size());
  if (!shape::Is(a, size, size)) return {};
  const auto lu =
      geometry::Lu<double>::Factor(std::move(a), std::numeric_limits<double>::denorm_min());
  if (!lu) return {};
  return lu->Solve(b);
}

}  // namespace nimbrel::stereo

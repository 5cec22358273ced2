/*
 * Compares the SVD, LU, 3 x 3 inverse and rotation vector code with OpenCV or with the identities
 * that define a right answer. RandomMatrix supplies repeatable inputs, ToCv copies them into
 * OpenCV's type, and ExpectSoundSvd holds the checks that the SVD shapes share. Refusals and
 * fallbacks for singular or NaN input are tested beside the regular cases.
 */
#include <numbers>
#include <random>

#include <gmock/gmock.h>
#include <opencv2/calib3d.hpp>

#include "geometry/lu.h"
#include "geometry/rotation.h"
#include "geometry/svd.h"

namespace nimbrel::geometry {
namespace {

using testing::DoubleNear;
using testing::Pointwise;

template <typename T>
Matrix<T> RandomMatrix(int rows, int cols) {
  std::mt19937 random(rows * 100 + cols);
  Matrix<T> m(rows, cols);
  // The cast comes before the subtraction because random() is unsigned. Values run from -10 to 10
  // in steps of 0.01.
  for (T& value : m.values()) value = static_cast<T>(random() % 2001) / 100 - 10;
  return m;
}

template <typename T>
cv::Mat1d ToCv(const Matrix<T>& m) {
  cv::Mat1d result(m.rows(), m.cols());
  // One copy through the first row's pointer fills every row, because a newly created cv::Mat is
  // continuous.
  std::ranges::copy(m.values(), result[0]);
  return result;
}

template <typename T>
void ExpectSoundSvd(const Matrix<T>& a, double tolerance) {
  const Svd<T> svd = ComputeSvd(a);
  EXPECT_TRUE(svd.converged);
  const cv::Mat1d w(std::vector<double>(svd.w.begin(), svd.w.end()), true);
  const cv::Mat1d v = ToCv(svd.v);
  EXPECT_LT(cv::norm(ToCv(svd.u) * cv::Mat::diag(w) * v.t() - ToCv(a), cv::NORM_INF), tolerance);
  EXPECT_LT(cv::norm(v.t() * v - cv::Mat1d::eye(v.size()), cv::NORM_INF), tolerance);

  cv::Mat1d expected;
  cv::SVD::compute(ToCv(a), expected);
  // OpenCV returns min(rows, cols) values in descending order, while svd.w has one for each
  // column: a 2 x 6 matrix needs four zeros added.
  expected.resize(a.cols(), 0);
  EXPECT_LT(cv::norm(w - expected, cv::NORM_INF), tolerance);
}

TEST(Svd, FactorsTallSquareWideAndDeficientMatrices) {
  for (const auto& [rows, cols] : {std::pair{1, 1}, {3, 3}, {40, 9}, {8, 9}, {2, 6}}) {
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    ExpectSoundSvd(RandomMatrix<float>(rows, cols), 2e-4);
    ExpectSoundSvd(RandomMatrix<double>(rows, cols), 1e-11);
  }
  // The inner size of 2 limits the rank to 2, so at least three of the five singular values are
  // zero.
  ExpectSoundSvd(RandomMatrix<double>(6, 2) * RandomMatrix<double>(2, 5), 1e-10);
  ExpectSoundSvd(Matrix<double>(Mat3d{{0, 1, 0, 0, -2, 3, 0, 0, 5}}), 1e-12);
  ExpectSoundSvd(Matrix<double>(4, 3), 1e-12);
}

TEST(Svd, ReportsWhatItCannotDo) {
  // Fewer rows than columns are refused here, although ComputeSvd accepts 2 x 6 above.
  EXPECT_FALSE(Svd_Decompose(RandomMatrix<double>(2, 3)));
  auto broken = RandomMatrix<float>(3, 3);
  broken(1, 1) = NAN;
  EXPECT_FALSE(ComputeSvd(broken).converged);
}

TEST(Lu, SolvesSystemsThatNeedPivotingAndRefusesSingularOnes) {
  auto a = RandomMatrix<double>(9, 9);
  // With a zero as first pivot, elimination without a row exchange would divide by zero.
  a(0, 0) = 0;
  const auto x = RandomMatrix<double>(9, 1);
  const auto b = a * x;
  const std::vector expected(x.values().begin(), x.values().end());
  EXPECT_THAT(Lu<double>::Factor(a)->Solve(b.values()), Pointwise(DoubleNear(1e-10), expected));

  EXPECT_FALSE(Lu<float>::Factor(Matrix<float>(Mat3f{{1, 2, 3, 0, 0, 0, 4, 5, 6}})));
  // With 4, 5, 6 as pivot row the factors are 0.25 and 0.5, so the proportional rows cancel to
  // exact zeros even in single precision.
  EXPECT_FALSE(Lu<float>::Factor(Matrix<float>(Mat3f{{1, 2, 3, 2, 4, 6, 4, 5, 6}})));
}

TEST(Mat3, InverseUndoesTheMatrixOrIsTheIdentity) {
  const Mat3d m = RandomMatrix<double>(3, 3).ToMat3();
  EXPECT_THAT((m * Mat3_Inverse(m)).values,
              Pointwise(DoubleNear(1e-12), Mat3_Identity<double>().values));
  EXPECT_EQ(Mat3_Inverse(Mat3_Zero<float>()), Mat3_Identity<float>());
}

TEST(Rodrigues, AgreesWithOpenCvBothWays) {
  constexpr double kPi = std::numbers::pi;
  // The last two have length pi, where the matrix is symmetric and the differences of opposite
  // elements no longer give the axis.
  const Vec3<double> kVectors[] = {
      {0, 0, 0}, {0.01, -0.02, 0.005}, {1, 2, -0.5}, {kPi, 0, 0}, {0, 0.6 * kPi, -0.8 * kPi}};
  for (const Vec3<double>& vector : kVectors) {
    cv::Matx33d expected;
    cv::Rodrigues(cv::Vec3d(vector.data()), expected);
    const Mat3d matrix = Rodrigues_ToMatrix(vector);
    EXPECT_THAT(matrix.values, Pointwise(DoubleNear(1e-9), expected.val));
    // A half turn has two vectors, so compare the rotations. The scale must not matter.
    EXPECT_THAT(Rodrigues_ToMatrix(Rodrigues_FromMatrix(matrix * 1.5)).values,
                Pointwise(DoubleNear(1e-7), expected.val));
  }
}

}  // namespace
}  // namespace nimbrel::geometry

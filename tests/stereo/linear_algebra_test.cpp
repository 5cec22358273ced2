#include "stereo/linalg/linear_algebra.h"

#include <gmock/gmock.h>

namespace nimbrel::stereo {
namespace {

using testing::DoubleNear;
using testing::ElementsAre;
using testing::Pointwise;

template <typename T>
std::vector<T> Values(const geometry::Matrix<T>& m) {
  return {m.values().begin(), m.values().end()};
}

TEST(StereoMatrices, CreationRefusesImpossibleSizes) {
  EXPECT_THAT(Values(STEREOMATCH_zebCreateMatf(1, 2).value()), ElementsAre(0, 0));
  EXPECT_TRUE(STEREOMATCH_zebCreateMat(0, 5));
  EXPECT_FALSE(STEREOMATCH_zebCreateMat(1 << 14, 1 << 14));
  EXPECT_FALSE(STEREOMATCH_zebCreateMatI(-1, -1));
  EXPECT_FALSE(STEREOMATCH_zebCreateVector(1 << 28));
}

TEST(StereoMatrices, ViewsAndOwnersComputeTogether) {
  double values[] = {1, 2, 3, 4, 5, 6};
  const MatrixView a = STEREOMATCH_zebMakeMat(2, 3, values);
  zebMat transposed(3, 2), product(2, 2);
  STEREOMATCH_zebGetTranspose(a, transposed);
  STEREOMATCH_zebSwapCols(transposed, 0, 1);
  STEREOMATCH_zebMatMul(a, transposed, product);
  EXPECT_THAT(Values(product), ElementsAre(32, 14, 77, 32));

  STEREOMATCH_zebSwapRows(a, 0, 1);
  STEREOMATCH_zebMatDotMul(a, a, a);
  EXPECT_THAT(values, ElementsAre(16, 25, 36, 1, 4, 9));

  zebMatI big(1, 1), twice(1, 1);
  STEREOMATCH_zebmSet(big, 0, 0, INT32_MAX);
  STEREOMATCH_zebMatAdd(big, big, twice);
  STEREOMATCH_zebMatSub(twice, big, twice);
  EXPECT_EQ(STEREOMATCH_zebmGet(twice, 0, 0), INT32_MAX);
}

TEST(StereoMatrices, ABrokenPreconditionChangesNothing) {
  zebMat m(2, 2), wide(2, 3), v;
  std::ranges::copy(std::array{1, 2, 3, 4}, m.values().begin());
  STEREOMATCH_zebMatMul(m, m, m);
  STEREOMATCH_zebMatMul(wide, m, m);
  STEREOMATCH_zebMatAdd(m, wide, m);
  STEREOMATCH_zebCopyMat(wide, m);
  STEREOMATCH_zebGetTranspose(wide, m);
  STEREOMATCH_zebSwapRows(m, 0, 2);
  STEREOMATCH_zebSwapCols(m, -1, 0);
  STEREOMATCH_zebmSet(m, 0, 2, 9.0);
  EXPECT_THAT(Values(m), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(STEREOMATCH_zebmGet(m, 0, 2), 0);

  geometry::Mat3f fixed;
  geometry::Vec3<float> vector{};
  for (int i : {2, 3}) {
    STEREOMATCH_Matrix3SetVal(fixed, 0, i, 5.0f);
    STEREOMATCH_Vector3SetVal(vector, i, 6.0f);
    EXPECT_EQ(STEREOMATCH_Matrix3GetVal(fixed, 0, i), i == 2 ? 5 : 0);
    EXPECT_EQ(STEREOMATCH_Vector3GetVal(vector, i), i == 2 ? 6 : 0);
  }
  EXPECT_EQ(fixed(1, 0), 0);

  zebVector w;
  EXPECT_FALSE(SVD_Decompose(wide, w, v));
  EXPECT_FALSE(solveLU(wide, zebVector(2)));
}

TEST(StereoMatrices, InvertsAndSolves) {
  const geometry::Mat3d regular = {{2, 1, 0, -1, 3, 2, 4, 0, 1}};
  EXPECT_THAT(Matrix3_PseudoInverse(regular).values,
              Pointwise(DoubleNear(1e-12), Matrix3_Inverse(regular).values));
  EXPECT_THAT(Matrix3_PseudoInverse({{1, 0, 0, 0, 1e-6, 0, 0, 0, 2}}).values,
              Pointwise(DoubleNear(1e-12), {1.0, 0., 0., 0., 0., 0., 0., 0., 0.5}));
  EXPECT_EQ(Matrix3_PseudoInverse({}), Matrix3_Zero());

  EXPECT_THAT(solveLU(zebMat(regular * 1e-30), zebVector{4e-30, 11e-30, 7e-30}).value(),
              Pointwise(DoubleNear(1e-12), {1.0, 2.0, 3.0}));
  EXPECT_FALSE(solveLU(zebMat(3, 3), zebVector(3)));

  zebMat u(regular), v;
  zebVector w;
  ASSERT_TRUE(SVD_Decompose(u, w, v));
  const zebMat singular(geometry::Mat3d{{w[0], 0, 0, 0, w[1], 0, 0, 0, w[2]}});
  EXPECT_THAT(Values(u * singular * v.Transposed()), Pointwise(DoubleNear(1e-12), regular.values));
}

}  // namespace
}  // namespace nimbrel::stereo

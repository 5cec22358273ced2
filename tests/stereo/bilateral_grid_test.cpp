// Sparse matrices, the bilateral grid and its solver, against dense matrices.
#include "stereo/refine/bilateral_grid.h"

#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "stereo/refine/bilateral_solve.h"
#include "support/planes.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::Near;
using test::TestPlane;

// The first size elements of sa are the diagonal; the rest are off-diagonal values, whose columns
// stand at the same index in ija. Adding rather than assigning makes repeated entries of one place
// count as their sum.
cv::Mat1f Dense(const SparseMsr& matrix) {
  cv::Mat1f dense = cv::Mat1f::zeros(matrix.size, matrix.size);
  for (int row = 0; row < matrix.size; ++row) {
    dense(row, row) = matrix.sa[row];
    for (int k = matrix.rowBegin(row); k < matrix.rowEnd(row); ++k) {
      dense(row, matrix.ija[k]) += matrix.sa[k];
    }
  }
  return dense;
}

// Small whole numbers, so that sums and products are exact.
SparseMsr RandomMatrix(int seed, float diagonal = 0) {
  constexpr int kSize = 9;
  cv::RNG random(seed);
  std::vector<SparseTriplet> triplets;
  for (int row = 0; row < kSize; ++row) {
    for (int column = 0; column < kSize; ++column) {
      // About one place in three gets a value from -3 to 3, as the upper bound is exclusive. The
      // draw comes before the diagonal is looked at, so a given seed yields the same off-diagonal
      // values with or without a fixed diagonal.
      const float value = random.uniform(0, 3) == 0 ? random.uniform(-3, 4) : 0;
      if (row == column && diagonal != 0) {
        triplets.push_back({row, column, diagonal});
      } else if (value != 0) {
        triplets.push_back({row, column, value});
      }
    }
  }
  return SparseMsr_FromTriplets(triplets, kSize);
}

TEST(SparseMsr, ArithmeticMatchesDenseMatrices) {
  const SparseMsr a = RandomMatrix(1);
  const SparseMsr b = RandomMatrix(2);
  EXPECT_TRUE(Near(Dense(SparseMsr_Add(a, b)), Dense(a) + Dense(b)));
  EXPECT_TRUE(Near(Dense(SparseMsr_Subtract(a, b)), Dense(a) - Dense(b)));
  EXPECT_TRUE(Near(Dense(SparseMsr_Multiply(a, b)), Dense(a) * Dense(b)));
  // Off-diagonal entries begin at index size + 1, here 10. If the last row ends there too, none of
  // the cancelled entries was kept.
  EXPECT_EQ(SparseMsr_Subtract(a, a).rowEnd(a.size - 1), a.size + 1) << "zeros are stored";

  // Each edge counts in both directions: (2, 0) gives 1 at (2, 0) and (0, 2), while (0, 1) and (1,
  // 0) are the same link twice and give 2 on either side.
  const std::vector<int32_t> rows = {2, 0, 1};
  const std::vector<int32_t> columns = {0, 1, 0};
  EXPECT_TRUE(Near(Dense(SparseMsr_FromEdges(rows, columns, 3)),
                   cv::Mat1f({3, 3}, {0, 2, 1, 2, 0, 0, 1, 0, 0})));
  EXPECT_TRUE(Near(Dense(SparseMsr_FromEdges({}, {}, 3)), 2 * cv::Mat1f::eye(3, 3)));
}

TEST(SparseMsr, BlursOverFiveAxes) {
  const SparseMsr axes[] = {RandomMatrix(1), RandomMatrix(2), RandomMatrix(3), RandomMatrix(4),
                            RandomMatrix(5)};
  // The blur is ten times the identity plus the matrices of the five axes. Both product functions
  // and the in-place blur of a vector are held against this one dense sum.
  cv::Mat1f blur = 10 * cv::Mat1f::eye(9, 9);
  for (const SparseMsr& axis : axes) blur += Dense(axis);
  const SparseMsr other = RandomMatrix(6);
  EXPECT_TRUE(Near(Dense(SparseMsr_BlurProduct(axes, other)), blur * Dense(other)));
  EXPECT_TRUE(Near(Dense(SparseMsr_BlurProductSummed(axes, other)), blur * Dense(other)));

  std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Computed first, because the blur overwrites values.
  const cv::Mat expected = blur * cv::Mat(values);
  BilateralGrid_Blur(axes, values);
  EXPECT_TRUE(Near(cv::Mat(values), expected));
}

TEST(SparseMsr, BiCgSolvesAnUnsymmetricSystemOrSaysThatItHasNot) {
  // At most eight off-diagonal values of size 3 add up to 24 in a row, less than the 30 on the
  // diagonal, so the matrix is certain to be invertible.
  const SparseMsr matrix = RandomMatrix(7, 30);
  const std::vector<float> truth = {1, -2, 3, 4, 0, 6, 7, -8, 9};
  std::vector<float> b(9);
  SparseMsr_Apply(matrix, truth, b);
  std::vector<float> x(9);
  ASSERT_TRUE(SparseMsr_SolveBiCG(matrix, b, x));
  EXPECT_TRUE(Near(cv::Mat(x), cv::Mat(truth), 0.3));
  // The zero matrix cannot produce a nonzero b, so the solver has to report failure.
  EXPECT_FALSE(SparseMsr_SolveBiCG(SparseMsr_Diagonal(9, 0), b, x));
}

TEST(BilateralGrid, LinksVerticesThatAreOneStepApart) {
  // Two bins in each channel: nearly every vertex has nearly all the neighbours it can have.
  const auto guide = TestPlane<Triple8>::Random({13, 12});
  // Division by 17 brings 0..255 to 0..15, which the bins of width 8 split into 0 and 1.
  cv::Mat(guide.mat() / 17).copyTo(guide.mat());
  const BilateralGrid grid = BilateralGrid_BuildHeap(guide);

  using Place = cv::Vec<int, 5>;
  std::vector<Place> places(grid.blur.size);
  std::map<std::tuple<int, int, int>, int> vertices;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 13; ++x) {
      const Triple8 c = guide.at(x, y);
      const int vertex = grid.pixelToVertex.at(x, y);
      // try_emplace keeps an earlier entry, so this fails when two pixels of the same 5 x 5 cell
      // and colour key have different vertices.
      EXPECT_EQ(vertices.try_emplace({x / 5, y / 5, ColourKeyOf(c)}, vertex).first->second, vertex);
      places[vertex] = {x / 5, y / 5, c[0] / 8, c[1] / 8, c[2] / 8};
    }
  }
  ASSERT_EQ(vertices.size(), places.size());
  cv::Mat1f expected(grid.blur.size, grid.blur.size);
  for (int a = 0; a < expected.rows; ++a) {
    for (int b = 0; b < expected.cols; ++b) {
      // A distance of 1 means one step along a single axis: cells (0, 0) and (1, 0) of equal
      // colour are linked, (0, 0) and (1, 1) are not.
      expected(a, b) = a == b ? 10 : cv::norm(places[a] - places[b], cv::NORM_L1) == 1;
    }
  }
  EXPECT_TRUE(Near(Dense(grid.blur), expected));

  // The weighted grid has the same links, each at 4 instead of 1, and keeps the diagonal of 10.
  expected.setTo(4, expected == 1);
  EXPECT_TRUE(Near(Dense(BilateralGrid_BuildWeighted(guide, 3).blur), expected));
  EXPECT_EQ(BilateralGrid_EdgeWeight(ColourKeyOf({0, 8, 0}), ColourKeyOf({255, 0, 0}), {1, -1}, 2),
            0.25f);
}

TEST(BilateralGrid, TakesCoarseCellsForLargePictures) {
  // A picture of one colour has one vertex per cell. Up to 360 pixels wide the cells measure 5,
  // giving 72 x 54; at 361 they measure 10, and the last, partly filled column makes 37 x 27.
  EXPECT_EQ(BilateralGrid_BuildHeap(Plane<Triple8>::Filled({360, 270}, {})).blur.size, 72 * 54);
  EXPECT_EQ(BilateralGrid_BuildHeap(Plane<Triple8>::Filled({361, 270}, {})).blur.size, 37 * 27);
}

TEST(BilateralSolve, SpreadsConfidentValuesUpToTheEdgesOfTheGuide) {
  constexpr Size kSize = {33, 20};
  // The edge at 17 lies inside the cells from 15 to 19, so there only the colour of the guide can
  // keep the two sides apart.
  constexpr Rect kRight = {17, 0, 33, 20};
  auto guide = Plane<Triple8>::Filled(kSize, {40, 40, 40});
  Plane8 truth = Plane8::Filled(kSize, 60);
  Fill(guide.view().Crop(kRight), {200, 40, 40});
  Fill(truth.view().Crop(kRight), 180);

  auto map = TestPlane<>::CopyOf(truth);
  auto confidence = Plane<float>::Filled(kSize, 1);
  // Both areas hold a wrong 255 and cover whole 5 x 5 cells, so no trusted pixel shares their
  // vertices. The first spans the edge: its values must come from neighbours, near 60 to the left
  // of it and near 180 to the right.
  for (const auto& [area, trust] : {std::pair(Rect{10, 5, 25, 15}, 0.0f), {{0, 0, 5, 5}, 0.001f}}) {
    Fill(map.view().Crop(area), 255);
    Fill(confidence.view().Crop(area), trust);
  }
  // The solution replaces the contents of map, without touching the padding around its rows.
  BilateralGrid_Solve(guide, map, confidence);
  EXPECT_TRUE(Near(map.mat(), AsMat(truth), 8));
  EXPECT_TRUE(map.PaddingIntact());
}

}  // namespace
}  // namespace nimbrel::stereo

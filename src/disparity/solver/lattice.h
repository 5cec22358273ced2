// The bilateral lattice of a picture: square tiles of pixels, and in each a vertex for every cell
// of colour space that its pixels occupy.
#pragma once

#include <cstdint>

#include <Eigen/SparseCore>

#include "base/plane.h"
#include "disparity/solver/bilateral_solver.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Two along each of the five dimensions.
inline constexpr int kMaxLinks = 10;

using SparseMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int32_t>;

// Vertices are numbered tile by tile, row by row, and within a tile as its pixels first meet them.
struct BilateralLattice {
  int tileSize = 0;
  int vertexCount = 0;
  Plane<int32_t> pixelVertex;

  // kMaxLinks on the diagonal, and 1 between vertices that are one step apart in one colour
  // coordinate, or have the same colour in tiles that share an edge. Compressed.
  SparseMatrix blur;
};

// `chroma` has the size of `luma`, or half of it. When the vertex count falls outside 50,000 to
// 100,000, the lattice is built once more with another chroma step.
void BilateralLattice_Build(ParallelEngine* pool, ConstView8 luma, ConstView<Pair8> chroma,
                            const LatticeSteps& steps, BilateralLattice& lattice);

}  // namespace nimbrel::disparity

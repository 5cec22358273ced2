/*
 * Smooths a disparity map by solving a linear system with one unknown for each lattice vertex
 * instead of each pixel. BilateralSolver_Create does the work that depends on the guide: it builds
 * the lattice and its link graph, then the normaliser and the smoothness diagonal.
 * BilateralSolver_Solve leaves that state unchanged, so one solver can serve many maps: Splat sums
 * the pixels into their vertices, ConjugateGradient solves, and Slice writes the vertex values
 * back to the pixels. Vertices have two numberings, the lattice's in pixelVertex and the graph's
 * in the Eigen vectors, and PlaceOf leads from the first to the second.
 */
#include "disparity/solver/bilateral_solver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "base/buffer.h"
#include "base/numeric.h"
#include "disparity/solver/conjugate_gradient.h"
#include "disparity/solver/lattice.h"
#include "disparity/solver/link_graph.h"
#include "image/kernels/map_pixels.h"

namespace nimbrel::disparity {

// The smoothness matrix is diag(m) - diag(n) blur diag(n), where m counts the pixels of each vertex
// and n makes the rows sum to 0. Its diagonal, n and the links are all that is kept of it.
struct BilateralSolver : OnPlatformHeap {
  float lambda = 0;
  int tileSize = 0;
  // The vertex of each pixel, in the lattice's numbering. It needs PlaceOf before it can index the
  // vectors below.
  Plane<int32_t> pixelVertex;
  LinkGraph graph;
  Eigen::VectorXf normaliser;  // n. This and the next are in the graph's order.
  Eigen::VectorXf smoothnessDiagonal;
};

namespace {

constexpr int kBands = 8;
constexpr int kBistochastizeRounds = 10;
constexpr float kFullConfidence = 16384;

// Bands of whole tile rows share no vertex, so each may add to its vertices undisturbed.
void ForTileBands(ParallelEngine* pool, const BilateralSolver& solver,
                  FunctionRef<void(Rows)> body) {
  const int height = solver.pixelVertex.height();
  const int side = solver.tileSize;
  // The bands are cut in tile rows and then turned into pixel rows. With a height of 100 and a
  // side of 24 there are five tile rows, and the last one is clipped to rows 96 to 99.
  ForBands(pool, kBands, DivideRoundingUp(height, side), [&](Rows tileRows) {
    body({tileRows.top * side, std::min(tileRows.bottom * side, height), tileRows.band});
  });
}

Eigen::VectorXf CountPixels(ParallelEngine* pool, const BilateralSolver& solver) {
  Buffer<int32_t> counts(solver.graph.size(), 0);
  ForTileBands(pool, solver, [&](Rows rows) {
    for (int y : rows) {
      // The bands write to one shared buffer without locks, which works only because no vertex
      // spans two bands.
      for (int vertex : solver.pixelVertex.row(y)) ++counts[vertex];
    }
  });
  Eigen::VectorXf m(solver.graph.size());
  for (int v = 0; v < m.size(); ++v) m[solver.graph.PlaceOf(v)] = counts[v];
  return m;
}

// The n for which diag(n) blur diag(n) has the row sums m.
Eigen::VectorXf Bistochastize(const LinkGraph& graph, const Eigen::VectorXf& m) {
  Eigen::VectorXf n = Eigen::VectorXf::Ones(m.size());
  Eigen::VectorXf blurred(m.size());
  for (int round = 0; round < kBistochastizeRounds; ++round) {
    // All sums are taken from the old n before any entry changes, so the order of the vertices has
    // no influence.
    for (int part = 0; part < Team::kParts; ++part) {
      graph.SumNeighbours(part, n.data(), blurred.data());
    }
    // Eigen's own square root is an approximation on some processors.
    for (int i = 0; i < m.size(); ++i) {
      // The blur is the neighbour sum plus kMaxLinks times the vertex itself. Once n stops
      // changing, n times its blur equals m. Where the neighbour sum is 0, one round already gives
      // sqrt(m / kMaxLinks).
      n[i] = std::sqrt(n[i] * m[i] / (blurred[i] + kMaxLinks * n[i]));
    }
  }
  return n;
}

// What the pixels of one vertex ask for.
struct VertexData {
  uint32_t weight = 0;  // The sum of their confidences.
  float target = 0;     // The sum of confidence times disparity.
};

Buffer<VertexData> Splat(ParallelEngine* pool, const BilateralSolver& solver,
                         ConstView<int32_t> confidence, ConstView8 disparity) {
  Buffer<VertexData> data(solver.graph.size(), {});
  ForTileBands(pool, solver, [&](Rows rows) {
    const int width = disparity.width;
    for (int y : rows) {
      const int32_t* const vertices = solver.pixelVertex.row(y).data();
      const int32_t* const weights = confidence.rowData(y);
      const uint8_t* const targets = disparity.rowData(y);
      for (int x = 0; x < width; ++x) {
        // Unsigned arithmetic wraps where a signed overflow would be undefined, and the cast of
        // the product below restores its sign.
        const auto weight = static_cast<uint32_t>(weights[x]);
        VertexData& vertex = data[vertices[x]];
        vertex.weight += weight;
        vertex.target += static_cast<int32_t>(weight * targets[x]);
      }
    }
  });
  return data;
}

void Slice(ParallelEngine* pool, const BilateralSolver& solver, const Eigen::VectorXf& solution,
           View8 disparity) {
  Buffer<uint8_t> levels(solver.graph.size());
  for (int v = 0; v < solver.graph.size(); ++v) {
    const float value = solution[solver.graph.PlaceOf(v)];
    // A value that is not finite has no level to saturate to, so it becomes 0.
    levels[v] = std::isfinite(value) ? Saturate<uint8_t>(value) : 0;
  }
  const auto levelOf = [table = levels.data()](int32_t vertex) { return table[vertex]; };
  image::MapPixels(pool, kBands, levelOf, disparity, solver.pixelVertex.view());
}

}  // namespace

SolverPtr BilateralSolver_Create(ParallelEngine* pool, ConstView8 luma, ConstView<Pair8> chroma,
                                 const SolverSettings& settings) {
  BilateralLattice lattice;
  BilateralLattice_Build(pool, luma, chroma, settings.steps, lattice);

  SolverPtr solver(new BilateralSolver);
  solver->lambda = settings.lambda;
  // Taken from the lattice and not from the settings, since an odd setting counts as one less and
  // ForTileBands must cut where the lattice does.
  solver->tileSize = lattice.tileSize;
  solver->pixelVertex = std::move(lattice.pixelVertex);
  solver->graph = LinkGraph(pool, lattice.blur);

  const Eigen::VectorXf m = CountPixels(pool, *solver);
  solver->normaliser = Bistochastize(solver->graph, m);
  const Eigen::VectorXf& n = solver->normaliser;
  // The blur has kMaxLinks on its diagonal, so this is the diagonal of diag(m) - diag(n) blur
  // diag(n).
  solver->smoothnessDiagonal = m - (n * float{kMaxLinks}).cwiseProduct(n);
  return solver;
}

std::vector<float> BilateralSolver_Normaliser(const BilateralSolver& solver) {
  std::vector<float> n(solver.graph.size());
  for (int v = 0; v < solver.graph.size(); ++v) n[v] = solver.normaliser[solver.graph.PlaceOf(v)];
  return n;
}

Status BilateralSolver_Solve(ParallelEngine* pool, const BilateralSolver* solver,
                             ConstView<int32_t> confidence, View8 disparity) {
  if (solver == nullptr) return Status::kFailed;
  assert(disparity.size() == solver->pixelVertex.size() && confidence.size() == disparity.size());

  const int size = solver->graph.size();
  const Buffer<VertexData> data = Splat(pool, *solver, confidence, disparity);
  Eigen::VectorXf diagonal(size);
  Eigen::VectorXf b(size);
  for (int v = 0; v < size; ++v) {
    // Read back as signed. A full tile of 254 by 254 pixels at confidence 16384 sums to about
    // 1.06e9, which still fits.
    diagonal[solver->graph.PlaceOf(v)] = static_cast<int32_t>(data[v].weight);
    b[solver->graph.PlaceOf(v)] = data[v].target;
  }
  // The first guess is the weighted mean, or 0 without any weight. Disparity 10 at confidence
  // 16384 and 40 at 8192 give 491520 / 24576 = 20. It must be taken before smoothness joins the
  // diagonal.
  Eigen::VectorXf y = (diagonal.array() != 0).select(b.cwiseQuotient(diagonal), 0.0F);

  const float smoothness = solver->lambda * kFullConfidence;
  diagonal += smoothness * solver->smoothnessDiagonal;
  ConjugateGradient(pool, {solver->graph, diagonal, solver->normaliser, smoothness}, b, y);
  Slice(pool, *solver, y, disparity);
  return Status::kOk;
}

void BilateralSolver_Release(BilateralSolver* solver) { delete solver; }

}  // namespace nimbrel::disparity

// The fast bilateral solver (Barron and Poole, 2016): the map that stays close to the confident
// disparities while it is smooth wherever the guide picture is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/plane.h"
#include "base/status.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// The sides of a lattice cell.
struct LatticeSteps {
  int tileSize = 24;   // Pixels, 2 to 254; an odd size counts as one less.
  int lumaStep = 12;   // Levels, at least 1.
  int chromaStep = 4;  // Levels, at least 3. The build may change it to steer the lattice's size.
};

struct SolverSettings {
  LatticeSteps steps;
  float lambda = 32.0F;  // The weight of smoothness against full confidence.
};

// Everything that depends on the guide alone.
struct BilateralSolver;

void BilateralSolver_Release(BilateralSolver* solver);

struct SolverReleaser {
  void operator()(BilateralSolver* solver) const { BilateralSolver_Release(solver); }
};
using SolverPtr = std::unique_ptr<BilateralSolver, SolverReleaser>;

// `chroma` has the size of `luma`, or half of it. Neither is read after the call.
SolverPtr BilateralSolver_Create(ParallelEngine* pool, ConstView8 luma, ConstView<Pair8> chroma,
                                 const SolverSettings& settings = {});

// The weights n, by vertex, for which the rows of diag(n) blur diag(n) sum nearly to the pixel
// counts of their vertices.
std::vector<float> BilateralSolver_Normaliser(const BilateralSolver& solver);

// Replaces `disparity` with the solution. Both maps have the guide's size, and a confidence of
// 16384 is full. kFailed, with the map left alone, for a null solver.
Status BilateralSolver_Solve(ParallelEngine* pool, const BilateralSolver* solver,
                             ConstView<int32_t> confidence, View8 disparity);

}  // namespace nimbrel::disparity

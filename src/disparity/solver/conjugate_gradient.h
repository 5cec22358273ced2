// The iteration at the heart of the bilateral solver.
#pragma once

#include <Eigen/Core>

#include "disparity/solver/link_graph.h"

namespace nimbrel::disparity {

// The symmetric matrix with `diagonal` on its diagonal and -coupling * n(u) * n(v) between linked
// vertices u and v. Vectors are in the graph's order.
struct SolverMatrix {
  const LinkGraph& graph;
  const Eigen::VectorXf& diagonal;
  const Eigen::VectorXf& n;
  float coupling;
};

// Improves the guess `y` of A y = b by conjugate gradients with a Jacobi preconditioner, until the
// residual is under 1e-5 of b or for 250 rounds. The result does not depend on the pool.
void ConjugateGradient(ParallelEngine* pool, const SolverMatrix& matrix, const Eigen::VectorXf& b,
                       Eigen::VectorXf& y);

}  // namespace nimbrel::disparity

/*
 * Solves the solver's sparse system by conjugate gradients with a diagonal preconditioner.
 * ConjugateGradient scales the first guess in y by n, lets ScaledIteration improve it in place,
 * and scales it back. Each round of Run turns the direction, multiplies it by the matrix and
 * advances the solution and the residual. These steps are separate team runs because a product
 * reads the direction across part borders, so no part may change it meanwhile.
 */
#include "disparity/solver/conjugate_gradient.h"

#include <array>
#include <cmath>

#include "base/numeric.h"
#include "parallel/team.h"

namespace nimbrel::disparity {
namespace {

constexpr int kMaxIterations = 250;
constexpr float kTolerance = 1e-5F;
constexpr int kFewestEntriesForThreads = 20'000;

// The preconditioned iteration takes the same steps however the unknowns are scaled. It runs on
// x = n y, for which all links weigh the same, so a product reads no matrix entries.
class ScaledIteration {
 public:
  ScaledIteration(ParallelEngine* pool, const SolverMatrix& matrix, const Eigen::VectorXf& b,
                  Eigen::VectorXf& x)
      : matrix_(matrix),
        diagonal_(matrix.diagonal.cwiseQuotient(matrix.n.cwiseAbs2())),
        preconditioner_((diagonal_.array() != 0).select(diagonal_.cwiseInverse(), 1.0F)),
        x_(x),
        residual_(b.cwiseQuotient(matrix.n)),
        direction_(x),
        product_(x.size()),
        team_(pool) {}

  // Until the squared residual of the unscaled system is below `threshold`.
  void Run(float threshold) {
    // The direction starts as a copy of x, so this product and the step of length 1 turn the
    // residual from b into b - A x, while x stays put.
    Multiply();
    Norms norms = Advance(1.0F, false);
    float beta = 0;
    for (int i = 0; i < kMaxIterations && norms.squared >= threshold; ++i) {
      Turn(beta);
      const float curvature = Multiply();
      // Stops before the division by the curvature could spoil x, which keeps its last value.
      if (curvature == 0 || !std::isfinite(curvature)) break;
      // Saved first, because Advance replaces the norms and beta needs the old value.
      const float rho = norms.preconditioned;
      norms = Advance(rho / curvature, true);
      beta = norms.preconditioned / rho;
    }
  }

 private:
  struct Norms {
    float squared = 0;
    float preconditioned = 0;
  };

  template <typename Vector>
  auto PartOf(Vector& vector, int part) const {
    // A view into the vector and not a copy, so assigning to it writes the vector's own part.
    const auto [first, count] = matrix_.graph.RangeOf(part);
    return vector.segment(first, count).array();
  }

  // product = A direction. Returns direction . product.
  float Multiply() {
    std::array<float, Team::kParts> dots;
    team_.Run([&](int part) {
      matrix_.graph.SumNeighbours(part, direction_.data(), product_.data());
      auto product = PartOf(product_, part);
      // The product holds the neighbour sums at first and is overwritten entry by entry.
      product = PartOf(diagonal_, part) * PartOf(direction_, part) - matrix_.coupling * product;
      dots[part] = (PartOf(direction_, part) * product).sum();
    });
    float dot = 0;
    // Adding the shares in part order keeps the rounding independent of which part finishes first.
    for (float share : dots) dot += share;
    return dot;
  }

  // Takes a step along the direction, or only books it in the residual.
  Norms Advance(float length, bool moveSolution) {
    std::array<Norms, Team::kParts> shares;
    team_.Run([&](int part) {
      if (moveSolution) PartOf(x_, part) += length * PartOf(direction_, part);
      auto residual = PartOf(residual_, part);
      residual -= length * PartOf(product_, part);
      // Multiplying by n undoes the scaling of the residual, so the first norm can be compared
      // with the threshold.
      shares[part] = {(residual * PartOf(matrix_.n, part)).square().sum(),
                      (residual.square() * PartOf(preconditioner_, part)).sum()};
    });
    Norms norms;
    for (const Norms& share : shares) {
      norms.squared += share.squared;
      norms.preconditioned += share.preconditioned;
    }
    return norms;
  }

  void Turn(float beta) {
    team_.Run([&](int part) {
      auto direction = PartOf(direction_, part);
      direction = PartOf(preconditioner_, part) * PartOf(residual_, part) + beta * direction;
    });
  }

  const SolverMatrix& matrix_;
  const Eigen::VectorXf diagonal_;
  const Eigen::VectorXf preconditioner_;
  Eigen::VectorXf& x_;
  Eigen::VectorXf residual_;
  Eigen::VectorXf direction_;
  Eigen::VectorXf product_;
  Team team_;
};

}  // namespace

void ConjugateGradient(ParallelEngine* pool, const SolverMatrix& matrix, const Eigen::VectorXf& b,
                       Eigen::VectorXf& y) {
  const float targetNorm = b.squaredNorm();
  // Here the threshold would be 0, which no squared norm falls below, and the solution is zero
  // anyway.
  if (targetNorm == 0) {
    y.setZero();
    return;
  }
  if (matrix.graph.size() + matrix.graph.linkCount() < kFewestEntriesForThreads) pool = nullptr;

  // From here to the division below, y holds x = n y. No entry of n may be 0.
  y.array() *= matrix.n.array();
  ScaledIteration(pool, matrix, b, y).Run(Square(kTolerance) * targetNorm);
  y.array() /= matrix.n.array();
}

}  // namespace nimbrel::disparity

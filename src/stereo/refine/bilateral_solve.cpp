/*
 * Smooths a disparity map by solving one sparse linear system over the vertices of a bilateral
 * grid. Pixels are first summed into their vertices, the blur matrix is then scaled and rewritten
 * in place as the system, and the solution is read back through the same pixel-to-vertex map. The
 * disparity is written only in that last step, so whatever ends the work sooner leaves it as it
 * was.
 */
#include "stereo/refine/bilateral_solve.h"

#include <algorithm>
#include <cmath>

#include "stereo/imaging/optional_step.h"
#include "stereo/refine/bilateral_grid.h"

namespace nimbrel::stereo {
namespace {

constexpr int kNormalisationRounds = 3;
constexpr float kSmoothness = 16;
constexpr float kNegligible = 0.0001f;

Buffer<float> VectorIn(MemoryContext context, int size, float value) {
  auto vector = Buffer<float>::In(context);
  vector.Resize(size);
  vector.Fill(value);
  return vector;
}

// Sums over the pixels of each vertex.
struct Splat {
  Buffer<float> masses;
  Buffer<float> confidences;
  Buffer<float> targets;  // Disparity times confidence.
};

Splat SplatOf(const BilateralGrid& grid, ConstView8 disparity, ConstView<float> confidence,
              MemoryContext context) {
  const auto zeros = [&] { return VectorIn(context, grid.blur.size, 0); };
  Splat splat{zeros(), zeros(), zeros()};
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      const int vertex = grid.pixelToVertex.at(x, y);
      // Each vertex was made for at least one pixel, so no mass stays 0.
      splat.masses[vertex] += 1;
      splat.confidences[vertex] += confidence.at(x, y);
      splat.targets[vertex] += confidence.at(x, y) * static_cast<float>(disparity.at(x, y));
    }
  }
  return splat;
}

// The factors for the rows and columns of `blur` that bring its row sums near the masses.
Buffer<float> BistochasticScales(const SparseMsr& blur, const Buffer<float>& masses,
                                 MemoryContext context) {
  Buffer<float> scales = VectorIn(context, blur.size, 1);
  Buffer<float> blurred = VectorIn(context, blur.size, 0);
  for (int round = 0; round < kNormalisationRounds; ++round) {
    SparseMsr_Apply(blur, scales, blurred);
    // Settles where scales * blurred = masses. A vertex of mass 4 without neighbours gets sqrt(1 *
    // 4 / 10) = 0.63 at once, and 0.63^2 * 10 is 4 again. The diagonal of 10 keeps the divisor
    // above 0.
    for (int v = 0; v < blur.size; ++v) scales[v] = std::sqrt(scales[v] * masses[v] / blurred[v]);
  }
  return scales;
}

// Turns the blur matrix into that of the least-squares problem, and divides each row and its target
// by the diagonal element.
void MakeSystem(SparseMsr& matrix, Splat& splat, const Buffer<float>& scales) {
  for (int v = 0; v < matrix.size; ++v) {
    // Uses the blur's diagonal, so it must come before that element is replaced below.
    const float smoothness = kSmoothness * (splat.masses[v] - scales[v] * matrix.sa[v] * scales[v]);
    const float diagonal = smoothness + splat.confidences[v];
    const float divisor = std::abs(diagonal) > kNegligible ? diagonal : 1;
    matrix.sa[v] = diagonal / divisor;
    splat.targets[v] /= divisor;
    // Dividing by row makes the matrix asymmetric in general, which BiCG allows.
    for (int k = matrix.rowBegin(v); k < matrix.rowEnd(v); ++k) {
      matrix.sa[k] = -kSmoothness * matrix.sa[k] * scales[v] * scales[matrix.ija[k]] / divisor;
    }
  }
}

// Pixels whose vertex has left the range of a byte keep their value.
void Slice(ConstView<int32_t> pixelToVertex, const float* solution, View8 disparity) {
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      const float value = solution[pixelToVertex.at(x, y)];
      // Drops the fraction, so 53.9 becomes 53 and -0.5 becomes 0. NaN fails both comparisons.
      if (value > -1 && value < 256) disparity.at(x, y) = static_cast<int>(value);
    }
  }
}

}  // namespace

void BilateralGrid_Solve(ConstView<Triple8> guide, View8 disparity, ConstView<float> confidence,
                         MemoryContext context) {
  if (guide.empty()) return;
  IfMemoryAllows([&] {
    BilateralGrid grid = BilateralGrid_Build(guide, context);
    Splat splat = SplatOf(grid, disparity, confidence, context);

    Buffer<float> solution = VectorIn(context, grid.blur.size, 0);
    // The solver starts from the mean weighted by confidence, or from 0 where there is hardly any.
    std::ranges::transform(
        splat.targets, splat.confidences, solution.begin(),
        [](float target, float weight) { return weight > kNegligible ? target / weight : 0; });

    SparseMsr system = std::move(grid.blur);
    // The scales are complete before MakeSystem begins to overwrite the matrix they come from.
    MakeSystem(system, splat, BistochasticScales(system, splat.masses, context));
    if (SparseMsr_SolveBiCG(system, splat.targets, solution, context)) {
      Slice(grid.pixelToVertex, solution.data(), disparity);
    }
  });
}

}  // namespace nimbrel::stereo

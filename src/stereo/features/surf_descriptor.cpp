#include "stereo/features/surf_descriptor.h"

#include <cmath>
#include <cstdlib>

namespace nimbrel::stereo {
namespace {

constexpr int kRegions = 3;        // Along each axis.
constexpr int kRegionSamples = 5;  // Along each axis of a region.
constexpr int kSamples = kRegions * kRegionSamples;
constexpr int kFirstSample = -9;  // In scales from the keypoint.
constexpr int kSumsPerRegion = 4;
constexpr int kWeightBits = 12;

constexpr int kWeights[kRegionSamples][kRegionSamples] = {{54, 69, 75, 69, 54},
                                                          {69, 88, 96, 88, 69},
                                                          {75, 96, 104, 96, 75},
                                                          {69, 88, 96, 88, 69},
                                                          {54, 69, 75, 69, 54}};

// The wavelets are as wide as two sample steps, so all their corners lie on the lattice of the
// samples, extended by one on every side. This holds the integral image on that lattice.
using Lattice = std::array<std::array<uint32_t, kSamples + 2>, kSamples + 2>;

Lattice LatticeAround(IntegralView integral, const SurfKeypoint& keypoint) {
  const auto rounded = [](float value) { return static_cast<int>(std::floor(value + 0.5)); };
  const int step = rounded(keypoint.scale);
  const int left = rounded(keypoint.x) + (kFirstSample - 1) * step - 1;
  const int top = rounded(keypoint.y) + (kFirstSample - 1) * step - 1;
  Lattice lattice;
  for (int row = 0; row < kSamples + 2; ++row) {
    for (int column = 0; column < kSamples + 2; ++column) {
      lattice[row][column] = integral.at(left + column * step, top + row * step);
    }
  }
  return lattice;
}

struct Wavelets {
  int32_t x[kSamples][kSamples];  // The right half of each sample's square minus the left.
  int32_t y[kSamples][kSamples];  // The lower half minus the upper.
};

Wavelets WaveletsOf(const Lattice& lattice) {
  Wavelets wavelets;
  for (int row = 0; row < kSamples; ++row) {
    const auto &top = lattice[row], &middle = lattice[row + 1], &bottom = lattice[row + 2];
    for (int i = 0; i < kSamples; ++i) {
      const auto halves = [i](const auto& line) { return line[i + 2] - 2 * line[i + 1] + line[i]; };
      const auto whole = [i](const auto& line) { return line[i + 2] - line[i]; };
      wavelets.x[row][i] = static_cast<int32_t>(halves(bottom) - halves(top));
      wavelets.y[row][i] = static_cast<int32_t>(whole(bottom) - 2 * whole(middle) + whole(top));
    }
  }
  return wavelets;
}

std::array<int32_t, kSumsPerRegion> SumRegion(const Wavelets& wavelets, int left, int top) {
  std::array<int32_t, kSumsPerRegion> sums{};
  for (int row = 0; row < kRegionSamples; ++row) {
    for (int column = 0; column < kRegionSamples; ++column) {
      const int32_t x = kWeights[row][column] * wavelets.x[top + row][left + column];
      const int32_t y = kWeights[row][column] * wavelets.y[top + row][left + column];
      sums = {sums[0] + x, sums[1] + y, sums[2] + std::abs(x), sums[3] + std::abs(y)};
    }
  }
  return sums;
}

}  // namespace

SurfDescriptor SurfDescriptor_Compute(IntegralView integral, const SurfKeypoint& keypoint) {
  const Wavelets wavelets = WaveletsOf(LatticeAround(integral, keypoint));
  SurfDescriptor descriptor;
  size_t next = 0;
  for (int left = 0; left < kSamples; left += kRegionSamples) {
    for (int top = 0; top < kSamples; top += kRegionSamples) {
      for (int32_t sum : SumRegion(wavelets, left, top)) descriptor[next++] = sum >> kWeightBits;
    }
  }
  return descriptor;
}

}  // namespace nimbrel::stereo

// Square sparse matrices in modified sparse row storage. Matrices and vectors that meet in a call
// have one size, and an output is never also an input.
#pragma once

#include <cstdint>
#include <span>

#include "base/buffer.h"

namespace nimbrel::stereo {

// For a row i, sa[i] is its diagonal element and ija[i] the position of its first other element.
// At such a position k, which lies beyond `size`, sa[k] is the value and ija[k] the column.
struct SparseMsr {
  SparseMsr() = default;

  // All zero, with room for that many elements off the diagonal.
  SparseMsr(int rowCount, size_t offDiagonals, MemoryContext context = kDefaultHeap);

  int rowBegin(int row) const { return ija[row]; }
  int rowEnd(int row) const { return ija[row + 1]; }

  int size = 0;
  Buffer<float> sa;
  Buffer<int32_t> ija;
};

struct SparseTriplet {
  int32_t row;
  int32_t column;
  float value;
};

// The triplets are sorted by row.
SparseMsr SparseMsr_FromTriplets(std::span<const SparseTriplet> triplets, int size);

// E + E^T, where E holds 1 at every (rows[i], columns[i]). Without any edge E is the identity.
SparseMsr SparseMsr_FromEdges(std::span<const int32_t> rows, std::span<const int32_t> columns,
                              int size);

// Sorts the keys, and moves each companion with its key.
void SparsePairs_Sort(std::span<int32_t> keys, std::span<int32_t> companions);

// Elements off the diagonal that come out as 0 are not stored.
SparseMsr SparseMsr_Add(const SparseMsr& a, const SparseMsr& b);
SparseMsr SparseMsr_Subtract(const SparseMsr& a, const SparseMsr& b);
SparseMsr SparseMsr_Multiply(const SparseMsr& a, const SparseMsr& b);

// `value` times the identity.
SparseMsr SparseMsr_Diagonal(int size, float value);

// product = matrix x.
void SparseMsr_Apply(const SparseMsr& matrix, std::span<const float> x, std::span<float> product);

// Improves the guess `x` for matrix x = b by up to 16 steps of the biconjugate gradient method.
// True when the product of its two residuals has fallen to a thousandth. After false, which a guess
// that is already exact and a lack of memory also give, `x` is of no use.
[[nodiscard]] bool SparseMsr_SolveBiCG(const SparseMsr& matrix, std::span<const float> b,
                                       std::span<float> x, MemoryContext context = kDefaultHeap);

}  // namespace nimbrel::stereo

// A sparse bilateral grid: the pixels of a small square cell that have nearly the same colour share
// a vertex, and vertices are neighbours when they are one step apart in place or in colour.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"
#include "stereo/linalg/sparse_msr.h"

namespace nimbrel::stereo {

struct BilateralGrid {
  Plane<int32_t> pixelToVertex;  // Vertices are numbered cell by cell.
  SparseMsr blur;                // 10 on the diagonal, and the weights between neighbours.
};

// Three fields of 6 bits, each with one of 32 bins of a channel.
constexpr int32_t ColourKeyOf(Triple8 colour) {
  return (colour[0] >> 3) << 12 | (colour[1] >> 3) << 6 | colour[2] >> 3;
}

// All neighbours weigh 1.
BilateralGrid BilateralGrid_Build(ConstView<Triple8> guide, MemoryContext context);
inline BilateralGrid BilateralGrid_BuildHeap(ConstView<Triple8> guide) {
  return BilateralGrid_Build(guide, kDefaultHeap);
}

// 2^limit, halved for every two cells of `offset` and for every bin between the keys, of which at
// most `limit` count in each channel.
float BilateralGrid_EdgeWeight(int32_t keyA, int32_t keyB, Point offset, int limit);

// Neighbours weigh what BilateralGrid_EdgeWeight says.
BilateralGrid BilateralGrid_BuildWeighted(ConstView<Triple8> guide, int limit,
                                          MemoryContext context = kDefaultHeap);

// The blur of a grid whose neighbours are given as one matrix for each of its five axes: 10 times
// the identity plus their sum.
using AxisBlurs = std::span<const SparseMsr, 5>;

// Blurs the values of the vertices in place.
void BilateralGrid_Blur(AxisBlurs axes, std::span<float> values);

// The blur times `matrix`, by a product for each axis or by one product with their sum.
SparseMsr SparseMsr_BlurProduct(AxisBlurs axes, const SparseMsr& matrix);
SparseMsr SparseMsr_BlurProductSummed(AxisBlurs axes, const SparseMsr& matrix);

}  // namespace nimbrel::stereo

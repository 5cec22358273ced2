// The links of a lattice, laid out for summing over neighbours again and again.
#pragma once

#include <array>
#include <cstdint>

#include "base/buffer.h"
#include "disparity/solver/lattice.h"
#include "parallel/team.h"

namespace nimbrel::disparity {

// The vertices are cut into one part for each member of a team, and sorted within their part by
// their number of links. Vectors hold a vertex at its place in that order. Rows of a sparse matrix
// this short spend most of their time on mispredicting where they end; sorted, they need no ends.
class LinkGraph {
 public:
  struct Range {
    int first;
    int count;
  };

  LinkGraph() = default;
  LinkGraph(ParallelEngine* pool, const SparseMatrix& blur);

  int size() const { return static_cast<int>(places_.size()); }
  int linkCount() const { return static_cast<int>(links_.size()); }
  int PlaceOf(int vertex) const { return places_[vertex]; }

  // The vertices of a part, and also their places.
  Range RangeOf(int part) const;

  // For each place of the part, the sum of `values` at its neighbours' places.
  void SumNeighbours(int part, const float* values, float* sums) const;

 private:
  // How many of a part's vertices have 0, 1, 2... links.
  using Census = std::array<int, kMaxLinks + 1>;

  void SortPart(const SparseMatrix& blur, int part);
  void CopyLinks(const SparseMatrix& blur, int part);

  Buffer<int32_t> places_;
  Buffer<int32_t> links_;  // The places of the neighbours of place after place.
  std::array<Census, Team::kParts> censuses_{};
  std::array<int, Team::kParts> firstLinks_{};
};

}  // namespace nimbrel::disparity

// Disjoint sets of the numbers 0 to count - 1, united by rank.
#pragma once

#include <cstdint>
#include <utility>

#include "base/buffer.h"

namespace nimbrel::stereo {

struct UnionFind {
  struct Node {
    int32_t rank;
    int32_t parent;  // A root is its own parent.
    int32_t size;    // Of the set; kept up at its root only.
  };

  Buffer<Node> nodes;
  int setCount = 0;
};

// Every element in a set of its own.
inline UnionFind UnionFind_Create(int count, MemoryContext context = kDefaultHeap) {
  UnionFind sets{Buffer<UnionFind::Node>::In(context), count};
  sets.nodes.Resize(count);
  for (int i = 0; i < count; ++i) sets.nodes[i] = {.rank = 0, .parent = i, .size = 1};
  return sets;
}

// Frees the nodes ahead of the destructor.
inline void UnionFind_Destroy(UnionFind& sets) { sets = {}; }

// The root of the element's set.
inline int UnionFind_Find(UnionFind& sets, int element) {
  int root = element;
  while (sets.nodes[root].parent != root) root = sets.nodes[root].parent;
  sets.nodes[element].parent = root;
  return root;
}

// Unites the sets of two different roots and returns the new root: `b`, unless `a` outranks it.
inline int UnionFind_Union(UnionFind& sets, int a, int b) {
  if (sets.nodes[b].rank < sets.nodes[a].rank) std::swap(a, b);
  UnionFind::Node& child = sets.nodes[a];
  UnionFind::Node& root = sets.nodes[b];
  child.parent = b;
  root.size += child.size;
  if (child.rank == root.rank) ++root.rank;
  --sets.setCount;
  return b;
}

}  // namespace nimbrel::stereo

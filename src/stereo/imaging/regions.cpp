/*
 * Cuts pictures into 4-connected regions with union-find, where a pixel's node is y * width + x.
 * LabelRegions joins neighbours of equal value and then numbers the sets in scan order.
 * Segment_LargestRegions instead weighs the edge between neighbours by how sharply the colour
 * change bends there, merges along the edges from light to heavy, and keeps the six largest sets.
 */
#include "stereo/imaging/regions.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/numeric.h"
#include "stereo/imaging/isqrt.h"
#include "stereo/imaging/optional_step.h"
#include "stereo/imaging/union_find.h"

namespace nimbrel::stereo {
namespace {

void Join(UnionFind& sets, int a, int b) {
  a = UnionFind_Find(sets, a);
  b = UnionFind_Find(sets, b);
  if (a != b) UnionFind_Union(sets, a, b);
}

UnionFind JoinEqualNeighbours(ConstView8 map, MemoryContext context) {
  UnionFind sets = UnionFind_Create(map.size().area(), context);
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      const int pixel = y * map.width + x;
      const uint8_t value = map.at(x, y);
      // Right and lower neighbours are enough, since each pair is met from its first pixel.
      if (x + 1 < map.width && value == map.at(x + 1, y)) Join(sets, pixel, pixel + 1);
      if (y + 1 < map.height && value == map.at(x, y + 1)) Join(sets, pixel, pixel + map.width);
    }
  }
  return sets;
}

int NumberSets(UnionFind sets, PlaneView<int32_t> labels, MemoryContext context) {
  // Allocated before any label is written, so a lack of memory leaves `labels` untouched. An entry
  // of 0 marks a root not yet numbered.
  auto labelOfRoot = Buffer<int32_t>::In(context);
  labelOfRoot.Resize(sets.nodes.size());
  labelOfRoot.Fill(0);
  int next = 1;
  for (int y = 0; y < labels.height; ++y) {
    for (int x = 0; x < labels.width; ++x) {
      int32_t& label = labelOfRoot[UnionFind_Find(sets, y * labels.width + x)];
      if (label == 0) {
        label = next;
        next = std::min(next + 1, kLastRegionLabel);
      }
      labels.at(x, y) = label;
    }
  }
  return next;
}

constexpr int kWeightFractionBits = 9;
constexpr int kMaxEdgeWeight = 4096;
constexpr int kWeightsPerBucket = 128;
constexpr int kKeptRegions = 6;

struct PixelEdge {
  int from;
  int to;
  int weight;
};

// The length of the second difference of three colours in a line.
int BendOf(Triple8 before, Triple8 here, Triple8 after) {
  int squares = 0;
  for (int c = 0; c < 3; ++c) squares += Square(before[c] - 2 * here[c] + after[c]);
  // Lengths are cut at 4096 >> 9 = 8, which also keeps the shift below within an int. Differences
  // of 3, 4 and 0 have length 5 and give 5 * 512 = 2560.
  squares = std::min(squares, Square(kMaxEdgeWeight >> kWeightFractionBits));
  return Isqrt32(squares << 2 * kWeightFractionBits);
}

// The edges to every pixel's right and lower neighbour, roughly by rising weight.
std::vector<PixelEdge> EdgesOf(ConstView<Triple8> picture) {
  std::vector<PixelEdge> edges;
  edges.reserve(2 * picture.size().area());
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      for (const Point step : {Point{1, 0}, Point{0, 1}}) {
        const Point to{x + step.x, y + step.y};
        if (!Rect::Of(picture.size()).Contains(to)) continue;
        edges.push_back({y * picture.width + x, to.y * picture.width + to.x,
                         BendOf(picture.nearest(x - step.x, y - step.y), picture.at(x, y),
                                picture.at(to.x, to.y))});
      }
    }
  }
  // Weights 0 to 127 count as equal, and the stable sort keeps scan order within such a bucket.
  std::ranges::stable_sort(edges, {}, [](PixelEdge e) { return e.weight / kWeightsPerBucket; });
  return edges;
}

// Two regions merge over an edge that is hardly heavier than those within them.
UnionFind MergeAlongLightEdges(ConstView<Triple8> picture, int scale) {
  const int64_t allowance = int64_t{scale} * kMaxEdgeWeight;
  UnionFind sets = UnionFind_Create(picture.size().area());
  Buffer<int64_t> limits(sets.nodes.size(), allowance);
  for (const PixelEdge& edge : EdgesOf(picture)) {
    const int a = UnionFind_Find(sets, edge.from);
    const int b = UnionFind_Find(sets, edge.to);
    if (a == b || edge.weight > std::min(limits[a], limits[b])) continue;
    const int root = UnionFind_Union(sets, a, b);
    // A limit holds only at a root, so it is renewed after each union. With scale 100 the
    // allowance is 409600: a region of 1000 pixels last joined at weight 300 accepts edges up to
    // 709.
    limits[root] = edge.weight + allowance / sets.nodes[root].size;
  }
  return sets;
}

}  // namespace

int LabelRegions(ConstView8 map, PlaneView<int32_t> labels, MemoryContext context) {
  if (map.empty()) return 1;
  // Stays 0 if the step runs out of memory.
  int next = 0;
  IfMemoryAllows([&] { next = NumberSets(JoinEqualNeighbours(map, context), labels, context); });
  return next;
}

int Segment_LargestRegions(ConstView<Triple8> picture, View8 labels, int scale) {
  if (picture.empty()) return 1;
  UnionFind sets = MergeAlongLightEdges(picture, scale);

  std::vector<int> roots;
  for (int i = 0; i < picture.size().area(); ++i) {
    if (sets.nodes[i].parent == i) roots.push_back(i);
  }
  std::ranges::stable_sort(roots, {}, [&](int root) { return -sets.nodes[root].size; });
  // setCount keeps the list from growing when there are fewer than six regions. Ties in size go to
  // the lower root index.
  roots.resize(std::min(sets.setCount, kKeptRegions));

  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const auto kept = std::ranges::find(roots, UnionFind_Find(sets, y * picture.width + x));
      labels.at(x, y) = kept == roots.end() ? 0 : 1 + (kept - roots.begin());
    }
  }
  return 1 + static_cast<int>(roots.size());
}

}  // namespace nimbrel::stereo

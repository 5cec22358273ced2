/*
 * Cuts a picture into regions by joining neighbouring pixels in a union-find structure, with a few
 * plane helpers beside it. The input planes are blurred, neighbouring pixels are linked by edges
 * weighted with their difference, and the sorted edges are merged in one pass. A second pass over
 * the same edges absorbs small regions, and the roots that remain serve as labels and record
 * indices. Once the edge list is built, the blurred planes are no longer needed.
 */
#include "stereo/facilities/segmentation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nimbrel::stereo {
namespace {

// One pass along the rows of `src` into `dst`.
void SmoothRows(ConstView<float> src, PlaneView<float> dst, std::span<const float> kernel) {
  const int last = src.width - 1, reach = static_cast<int>(kernel.size()) - 1;
  for (int y = 0; y < src.height; ++y) {
    const std::span<const float> in = src.row(y);
    for (int x = 0; x <= last; ++x) {
      // The kernel is one half of a symmetric one, centre first, so the centre counts once and
      // each further weight serves a pixel on both sides.
      float sum = kernel[0] * in[x];
      for (int i = 1; i <= reach; ++i) {
        sum += kernel[i] * (in[std::max(x - i, 0)] + in[std::min(x + i, last)]);
      }
      dst.at(x, y) = sum;
    }
  }
}

// The same along the columns.
void SmoothColumns(ConstView<float> src, PlaneView<float> dst, std::span<const float> kernel) {
  const int last = src.height - 1, reach = static_cast<int>(kernel.size()) - 1;
  for (int y = 0; y <= last; ++y) {
    for (int x = 0; x < src.width; ++x) {
      float sum = kernel[0] * src.at(x, y);
      for (int i = 1; i <= reach; ++i) {
        sum += kernel[i] * (src.at(x, std::max(y - i, 0)) + src.at(x, std::min(y + i, last)));
      }
      dst.at(x, y) = sum;
    }
  }
}

// Edges to the right, down, down-right and up-right neighbours, in pixel order.
std::vector<GraphEdge> GridEdges(const SegmentPlanes& planes, Size size) {
  std::vector<GraphEdge> edges;
  // Four a pixel is an upper bound, as border pixels have fewer: 3 x 2 pixels give 11 edges.
  edges.reserve(static_cast<size_t>(size.area()) * 4);
  const auto add = [&](int x1, int y1, int x2, int y2) {
    edges.push_back(
        {edgeWeight(planes, x1, y1, x2, y2), y1 * size.width + x1, y2 * size.width + x2});
  };
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Four of the eight directions are enough; the other four are the same edges seen from the
      // neighbour, and would enter each pair twice.
      const bool right = x < size.width - 1, down = y < size.height - 1;
      if (right) add(x, y, x + 1, y);
      if (down) add(x, y, x, y + 1);
      if (right && down) add(x, y, x + 1, y + 1);
      if (right && y > 0) add(x, y, x + 1, y - 1);
    }
  }
  return edges;
}

}  // namespace

Plane<float> smoothPlane(ConstView<float> src, float sigma) {
  constexpr float kSmallestSigma = 0.01f;
  // Keeps the division by sigma valid for 0. At 0.01 the reach is 1 and the neighbour's weight,
  // exp(-5000), is 0 in float, so the plane comes through unchanged.
  sigma = std::max(sigma, kSmallestSigma);
  const int reach = static_cast<int>(std::ceil(4 * sigma));
  std::vector<float> kernel(reach + 1);
  for (int i = 0; i <= reach; ++i) kernel[i] = std::exp(-0.5f * (i / sigma) * (i / sigma));
  // Divides by the sum of the whole kernel, both sides included, so a flat plane keeps its level.
  float total = kernel[0];
  for (int i = 1; i <= reach; ++i) total += 2 * kernel[i];
  for (float& weight : kernel) weight /= total;

  Plane<float> across(src.size()), smoothed(src.size());
  SmoothRows(src, across, kernel);
  SmoothColumns(across.view(), smoothed, kernel);
  return smoothed;
}

float edgeWeight(const SegmentPlanes& planes, int x1, int y1, int x2, int y2) {
  const auto difference = [&](const Plane<float>& plane) {
    const float d = plane.at(x1, y1) - plane.at(x2, y2);
    return d * d;
  };
  // The first pointer stands for all three: set either none of the colour planes or all of them.
  const bool colour = planes.colour[0] != nullptr;
  float colourSum = 0;
  if (colour) {
    for (const Plane<float>* plane : planes.colour) colourSum += difference(*plane);
  }
  if (planes.extra == nullptr) return std::sqrt(colourSum);
  const float extra = difference(*planes.extra);
  // A difference of 4 gives sqrt(48), the same as three colour planes that each differ by 4, so k
  // and the weights keep their scale.
  if (!colour) return std::sqrt(3 * extra);
  return std::sqrt(colourSum * 0.5f + extra * 0.5f);
}

void sortEdges(std::span<GraphEdge> edges) {
  // Stable, so that equal weights, common in flat pictures, keep their order and cost n log n.
  std::ranges::stable_sort(edges, {}, &GraphEdge::weight);
}

Universe segmentGraph(int vertices, std::span<GraphEdge> edges, double k) {
  sortEdges(edges);
  Universe sets = Universe_Create(vertices);
  // A region's entry is its largest inner edge plus k over its size, thus k for a single pixel.
  // Only the entries of roots count.
  std::vector<float> threshold(vertices, static_cast<float>(k));
  for (const GraphEdge& edge : edges) {
    const int a = UnionFind_Find(sets, edge.a), b = UnionFind_Find(sets, edge.b);
    if (a == b || edge.weight > threshold[a] || edge.weight > threshold[b]) continue;
    const int root = UnionFind_Union(sets, a, b);
    // Edges come in ascending order, so this weight is already the largest inside the merged
    // region. With k = 300, two pixels joined at weight 10 get 10 + 300 / 2 = 160, and an edge of
    // 170 no longer joins them to anything.
    threshold[root] = static_cast<float>(edge.weight + k / sets.nodes[root].size);
  }
  return sets;
}

Status SegmentImage(ConstView<Triple8> colour, ConstView8 extra, int minSize, float sigma, double k,
                    int& segmentCount, std::span<SegmentRecord> records,
                    std::span<int32_t> labels) noexcept {
  if (colour.empty() && extra.empty()) return Status::kOk;
  const Size size = colour.empty() ? extra.size() : colour.size();
  const int count = static_cast<int>(size.area());
  return CatchAll([&] {
    std::array<Plane<float>, 3> colourPlanes;
    Plane<float> extraPlane;
    SegmentPlanes planes;
    const auto smoothed = [&](auto channel) {
      Plane<float> plane(size);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) plane.at(x, y) = channel(x, y);
      }
      return smoothPlane(plane.view(), sigma);
    };
    if (!colour.empty()) {
      for (int c = 0; c < 3; ++c) {
        colourPlanes[c] =
            smoothed([&](int x, int y) { return static_cast<float>(colour.at(x, y)[c]); });
        planes.colour[c] = &colourPlanes[c];
      }
    }
    if (!extra.empty()) {
      extraPlane = smoothed([&](int x, int y) { return static_cast<float>(extra.at(x, y)); });
      planes.extra = &extraPlane;
    }
    std::vector<GraphEdge> edges = GridEdges(planes, size);
    // The weights now live in the edges, so the planes are dropped before the merge allocates its
    // own tables. `planes` still points at them and must not be used from here on.
    colourPlanes = {};
    extraPlane = {};

    Universe sets = segmentGraph(count, edges, k);
    // The edges are sorted by now, so a small region joins across its cheapest edge first. One
    // pass is enough because sizes only grow; a region can stay below `minSize` only when it is
    // the whole picture.
    for (const GraphEdge& edge : edges) {
      const int a = UnionFind_Find(sets, edge.a), b = UnionFind_Find(sets, edge.b);
      if (a != b && (sets.nodes[a].size < minSize || sets.nodes[b].size < minSize)) {
        UnionFind_Union(sets, a, b);
      }
    }

    segmentCount = sets.setCount;
    // Indices that are no root keep a pixel count of 0. Both spans need room for `count` values.
    std::ranges::fill(records.first(count), SegmentRecord{});
    for (int i = 0; i < count; ++i) {
      const int root = UnionFind_Find(sets, i);
      ++records[root].pixelCount;
      labels[i] = root;
    }
    return Status::kOk;
  });
}

void smoothAndClamp(PlaneView<float> plane, int divisor, float sigma) {
  static constexpr float kLowest = 0.001f, kHighest = 0.95f;
  // The blur has a plane of its own, so writing back does not disturb it. With a divisor of 255, a
  // flat 255 ends at 0.95 and a flat 0 at 0.001.
  const Plane<float> smoothed = smoothPlane(plane, sigma);
  for (int y = 0; y < plane.height; ++y) {
    std::ranges::transform(smoothed.row(y), plane.rowData(y), [divisor](float v) {
      return std::clamp(v / static_cast<float>(divisor), kLowest, kHighest);
    });
  }
}

Status equalizeHistogram(std::span<uint8_t> data) {
  if (data.empty()) return Status::kInvalidArgument;
  std::array<uint64_t, 256> histogram{};
  for (uint8_t value : data) ++histogram[value];
  // Shares in Q16, summed as they were rounded down.
  std::array<uint8_t, 256> lut;
  uint64_t running = 0;
  for (int i = 0; i < 256; ++i) {
    running += histogram[i] * 65536 / data.size();
    // The bytes 10, 10, 20, 30 have running shares of 1/2, 3/4 and 1, which map to 128, 192 and
    // 256; the minimum brings the last to 255.
    lut[i] = static_cast<uint8_t>(std::min<uint64_t>(255, running * 256 / 65536));
  }
  for (uint8_t& value : data) value = lut[value];
  return Status::kOk;
}

Plane8 makeFilledSquare(int n) { return Plane8::Filled({n, n}, 255); }

}  // namespace nimbrel::stereo

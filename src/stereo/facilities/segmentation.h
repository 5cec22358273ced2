// Cutting a picture into regions by merging a graph of its pixels (Felzenszwalb and Huttenlocher):
// neighbours are joined cheapest first while their difference stays below what each region
// already holds inside, plus k over its size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/plane.h"
#include "base/status.h"
#include "stereo/imaging/union_find.h"

namespace nimbrel::stereo {

struct GraphEdge {
  float weight;
  int32_t a, b;  // Pixel indices y * width + x.
};

// What the caller learns of each region, at the index of its root pixel; the other fields hold
// fixed values.
struct SegmentRecord {
  uint32_t pixelCount = 0;
  uint32_t reserved = 0;
  uint8_t spare0 = 0;
  uint8_t full = 255;
  uint8_t empty = 0;
  uint8_t spare1 = 0;
  uint64_t reservedWide = 0;
};

// The planes that the difference of two pixels is measured on; either kind may be missing.
struct SegmentPlanes {
  const Plane<float>* colour[3] = {nullptr, nullptr, nullptr};
  const Plane<float>* extra = nullptr;
};

// A Gaussian blur of standard deviation sigma (at least 0.01) over 4 sigma, rounded up, each way;
// the border pixel repeats.
Plane<float> smoothPlane(ConstView<float> src, float sigma);

// The distance of two pixels over the colour planes, the extra plane, or both (each kind weighing
// half); the extra plane alone counts as three channels.
float edgeWeight(const SegmentPlanes& planes, int x1, int y1, int x2, int y2);

// The sets of pixels that merging builds.
using Universe = UnionFind;
inline Universe Universe_Create(int count) { return UnionFind_Create(count); }

// By ascending weight, equal weights keeping their order.
void sortEdges(std::span<GraphEdge> edges);

// Merges along `edges`, which come back sorted.
Universe segmentGraph(int vertices, std::span<GraphEdge> edges, double k);

// Segments a picture of three bytes a pixel, an extra plane of one, or both together (one of
// them may be empty, both of one size). `records` and `labels` hold a value for each pixel; each
// pixel is labelled with the index of its region's root. Regions below `minSize` pixels are merged
// into a neighbour. Nothing is written without a picture, and kNoMemory when memory runs out.
Status SegmentImage(ConstView<Triple8> colour, ConstView8 extra, int minSize, float sigma, double k,
                    int& segmentCount, std::span<SegmentRecord> records,
                    std::span<int32_t> labels) noexcept;

// Smooths the plane, then divides it by `divisor` and keeps it within [0.001, 0.95].
void smoothAndClamp(PlaneView<float> plane, int divisor, float sigma);

// Spreads the byte values over 0..255 by their running share. kInvalidArgument when empty.
Status equalizeHistogram(std::span<uint8_t> data);

// n x n bytes of 255.
Plane8 makeFilledSquare(int n);

}  // namespace nimbrel::stereo

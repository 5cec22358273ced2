// Edge-aware smoothing by normalised convolution in a transformed domain (Gastal and Oliveira,
// 2011). Along each row and column, neighbours are put further apart the more they differ, so a box
// of fixed length smooths surfaces but does not reach across steps.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace nimbrel::stereo {

struct SmoothSettings {
  int iterations = 0;
  float sigmaSpatial = 0;  // Pixels.
  float sigmaRange = 0;    // Levels.
};

// The map is its own guide. Means are rounded down, so it sinks by up to 2 levels per iteration.
// Without memory it stays as it is.
void DisparitySmooth(View8 map, SmoothSettings settings, MemoryContext context = kDefaultHeap);

// Smooths `channels` interleaved values per pixel along the edges of `guide`.
void DomainTransform_SmoothGuided(ConstView<Triple8> guide, PlaneView<uint16_t> image, int channels,
                                  SmoothSettings settings);

inline constexpr int kMaxDomainRadius = 100;

// A box filter along the rows [firstRow, endRow) that writes each row as a column of `dst`. A
// sample at coordinate c becomes the mean of those in [c - radius, c + radius).
struct DomainTransformJob {
  ConstView<uint16_t> src;
  PlaneView<uint16_t> dst;
  ConstView<int32_t> coordinates;  // One per pixel, rising strictly along each row.
  int radius = 1;                  // 1 to kMaxDomainRadius.
  int firstRow = 0;
  int endRow = 0;
};

void DomainTransform_BoxRows(const DomainTransformJob& job);
void DomainTransform_BoxRowsMulti(const DomainTransformJob& job, int channels);

inline void DomainTransform_BoxAll(ConstView<uint16_t> src, PlaneView<uint16_t> dst,
                                   ConstView<int32_t> coordinates, int radius) {
  DomainTransform_BoxRows({src, dst, coordinates, radius, 0, src.height});
}

}  // namespace nimbrel::stereo

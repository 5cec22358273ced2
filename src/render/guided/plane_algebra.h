// The guided filter's per-pixel steps. The planes of one call have one size. A span holds one
// plane for each channel, of which there are 1 or 3, or one for each pair of guide channels.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "base/plane.h"
#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"

namespace nimbrel::render {

using FloatPlane = Plane<float>;

// Pairs (i, j) with i <= j are numbered along the rows of the symmetric matrix that they stand for.
constexpr int GuidedFilter_PairCount(int channels) { return channels * (channels + 1) / 2; }
constexpr int GuidedFilter_PairIndex(int i, int j, int channels) {
  if (i > j) std::swap(i, j);
  return GuidedFilter_PairCount(channels) - GuidedFilter_PairCount(channels - i) + (j - i);
}

// Between a GRAY or BGR24 picture and a plane for each channel. Neither allocates.
void GuidedFilter_ImportPlanes(ParallelEngine* pool, const ImageRecord& image,
                               std::span<Plane8> planes);
void GuidedFilter_ExportPlanes(ParallelEngine* pool, std::span<const Plane8> planes,
                               const ImageRecord& image);

// Truncates and saturates; what is not a number becomes 0.
void GuidedFilter_StoreGray(ParallelEngine* pool, const FloatPlane& values, Plane8& levels);

void GuidedFilter_ProductU8(ParallelEngine* pool, const Plane8& a, const Plane8& b,
                            Plane<uint16_t>& product);

// These turn the mean of a product into a covariance, and into a variance plus eps.
void GuidedFilter_Covariance(ParallelEngine* pool, const FloatPlane& meanA, const FloatPlane& meanB,
                             FloatPlane& moment);
void GuidedFilter_VariancePlusEps(ParallelEngine* pool, const FloatPlane& mean, float eps,
                                  FloatPlane& moment);

// Inverts every pixel's matrix in place. A determinant too close to 0 counts as 1.
void GuidedFilter_Invert(ParallelEngine* pool, std::span<FloatPlane> pairs);

// slopes = inverse * covariances.
void GuidedFilter_CoefA(ParallelEngine* pool, std::span<const FloatPlane> covariances,
                        std::span<const FloatPlane> inverse, std::span<FloatPlane> slopes);

// offset -= slopes . guideMeans, which turns the input's mean into the offset of the fit.
void GuidedFilter_CoefB(ParallelEngine* pool, std::span<const FloatPlane> slopes,
                        std::span<const FloatPlane> guideMeans, FloatPlane& offset);

// output += slope * guide, for one guide channel.
void GuidedFilter_Output(ParallelEngine* pool, const FloatPlane& slope, const Plane8& guide,
                         FloatPlane& output);

}  // namespace nimbrel::render

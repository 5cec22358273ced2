// Mixing two planes through a map of weights.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// `a` at weight 0 and `b` at weight 255. The divisor is 256, so 255 comes out as 254.
constexpr uint8_t BlendSamples(uint8_t a, uint8_t b, uint8_t weight) {
  return static_cast<uint16_t>(a * (255 - weight) + b * weight + 128) >> 8;
}

// BlendSamples for every pixel of `dst`, which may be `a` or `b`. No input is smaller than `dst`.
void Blend_WeightMap(ParallelEngine* pool, int bands, ConstView8 a, ConstView8 b, ConstView8 weight,
                     View8 dst);

// The same for chroma, with a weight map of the luma's size: pair (x, y) takes weight (2x, 2y).
void Blend_WeightMapVU(ParallelEngine* pool, int bands, ConstView<Pair8> a, ConstView<Pair8> b,
                       ConstView8 weight, PlaneView<Pair8> dst);

}  // namespace nimbrel::image

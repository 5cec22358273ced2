// The row samplers of the homography warp.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace nimbrel::disparity {

// Source positions are resolved to 1/16 pixel.
inline constexpr int kWarpFractionBits = 4;

// A source position minus its destination position.
struct Displacement {
  int64_t x;
  int64_t y;
};

// The pixels [begin, end) of destination row y, along which the displacement changes evenly.
// From the first to the last multiple of 4 they are sampled in pairs that share a displacement.
struct WarpSpan {
  int y;
  int begin;
  int end;
  Displacement first;
  Displacement step;
  int extraBits;  // Both are in units of 1 / 2^(kWarpFractionBits + extraBits) pixel.
};

// A source plane, and the area around its origin that may be read. Every pixel of a span has its
// own position at least one column and one row before the end of that area.
template <typename T>
struct WarpSource {
  ConstView<T> plane;
  Rect readable;

  const T* at(int x, int y) const {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(plane.data) +
                                      y * plane.pitch) +
           x;
  }
};

void WarpRow_Nearest8(const WarpSource<uint8_t>& src, const WarpSpan& span, uint8_t* dstRow);
void WarpRow_Nearest32(const WarpSource<uint32_t>& src, const WarpSpan& span, uint32_t* dstRow);

// Pairs are rounded; the single pixels before and after them are truncated.
void WarpRow_Bilinear8(const WarpSource<uint8_t>& src, const WarpSpan& span, uint8_t* dstRow);

// The half-size chroma row that belongs to a span of luma.
void WarpRow_Chroma(const WarpSource<Pair8>& src, const WarpSpan& span, std::span<Pair8> dstRow);

}  // namespace nimbrel::disparity

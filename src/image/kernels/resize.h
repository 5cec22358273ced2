// Bilinear resampling to any size, with the pixel centres of both planes aligned.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/plane.h"
#include "base/status.h"
#include "parallel/bands.h"

namespace nimbrel::image {

inline constexpr int kMaxResizeSide = 65536;

// Where each of `dstCount` samples along an axis lies among `srcCount` ones, with the pixel centres
// of both aligned: calls at(i, index, fraction) with the sample at or before it and the fraction of
// the way to the next one, which is 0 from the last sample on.
template <typename At>
void Resize_ForEachPosition(int srcCount, int dstCount, At at) {
  const float scale = static_cast<float>(srcCount) / static_cast<float>(dstCount);
  const int last = srcCount - 1;
  for (int i = 0; i < dstCount; ++i) {
    const float position = std::max(scale * (static_cast<float>(i) + 0.5f) - 0.5f, 0.0f);
    const int index = std::min(static_cast<int>(position), last);
    at(i, index, index < last ? position - static_cast<float>(index) : 0.0f);
  }
}

// Where each destination column and row reads, for one pair of sizes. It also holds the bands'
// scratch rows, so it serves one Resize_Apply at a time.
struct ResizeTable {
  // Positions along one axis, each between the source samples index and index + 1.
  struct Taps {
    Buffer<uint16_t> index;
    Buffer<int16_t> weight;  // Of sample index + 1, out of 128; repeated for each channel.
    int inner = 0;           // From this position on, the index is the last sample's.
  };

  Size srcSize;
  Size dstSize;
  int channels = 0;
  Taps columns;
  Taps rows;
  Buffer<int16_t> scratch;
};

// Fills the table, reusing its memory. kInvalidArgument for a side outside 1..kMaxResizeSide and
// kUnsupported unless `channels` is 1 or 2. Lack of memory throws.
Status Resize_BuildTable(Size src, int channels, Size dst, ResizeTable& table);

// The planes have the sizes and channels that the table was built for. Equal sizes are copied.
void Resize_Apply(ParallelEngine* pool, int bands, ConstView8 src, View8 dst, ResizeTable& table);
void Resize_Apply(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst,
                  ResizeTable& table);

// Both steps, with a table that lasts for the call.
Status Resize_Bilinear(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);
Status Resize_Bilinear(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst);

}  // namespace nimbrel::image

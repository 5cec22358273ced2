// Shrinking by a whole factor, on the calling thread.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::stereo {

// Each pixel becomes the truncated mean of a few samples of its factor x factor block: four up to
// factor 4, a grid of 9 to 25 beyond. The rows hold `channels` interleaved bytes per pixel, and
// `dst` has room for the whole blocks of `src`. Null planes or a factor below 1 write nothing.
void DownScale_Area(ConstView8 src, View8 dst, int factor, int channels = 1);

inline void DownScale_Area(ConstView<Triple8> src, PlaneView<Triple8> dst, int factor) {
  DownScale_Area(src.As<uint8_t>(), dst.As<uint8_t>(), factor, 3);
}

// The same into three bytes per pixel; sets the format and pitch of `dst`, whose size and plane the
// caller gives. Three-byte formats stay, GRAY becomes RGB24, NV12 and NV21 become BGR24. The whole
// source follows its first plane pointer without padding. Other formats and lack of memory write
// nothing.
void DownScale_Image(const ImageRecord& src, ImageRecord& dst, int factor,
                     MemoryContext context = kDefaultHeap);

enum class ChromaOrder { kVU, kUV };

// From video range. `frame` has the size of `bgr`, and its chroma rows follow its luma rows.
void Convert_NV21ToBGR24(const uint8_t* frame, PlaneView<Triple8> bgr,
                         ChromaOrder order = ChromaOrder::kVU);

}  // namespace nimbrel::stereo

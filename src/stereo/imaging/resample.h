// The stereo matcher's own resamplers. All run on the calling thread, and none takes an empty
// picture.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::stereo {

// A sampling position: `weight` 128ths of the way from sample `index` to the next. The weight is 0
// wherever there is no next sample.
struct Q7Tap {
  int index;
  int weight;
};

// The taps of one axis with the pixel centres of both sizes aligned.
Buffer<Q7Tap> CentredTaps(int srcCount, int dstCount);

struct BilinearTables {
  BilinearTables(Size src, Size dst)
      : columns(CentredTaps(src.width, dst.width)), rows(CentredTaps(src.height, dst.height)) {}

  Buffer<Q7Tap> columns;
  Buffer<Q7Tap> rows;
};

// Centre-aligned, with 7-bit weights.
void Resize_Bilinear(ConstView8 src, View8 dst);

// The rows of the same resize from `firstRow` on, as many as `band` holds; pixels outside `region`
// of the whole destination become 0. Equal sizes are copied whatever the region. Several threads
// may share the tables.
void Resize_BilinearRows(const BilinearTables& tables, ConstView8 src, View8 band, int firstRow,
                         Rect region);

void Resize_Nearest(ConstView8 src, View8 dst);
void Resize_Nearest(ConstView<Triple8> src, PlaneView<Triple8> dst);

// Pixel (x, y) takes the value found at (x * scaleX, y * scaleY), or 0 where that lies on or beyond
// the last column or row. `bytes` holds `channels` interleaved bytes per pixel.
void Rescale_InPlace(View8 bytes, int channels, float scaleX, float scaleY);

// The brightness around the centre of `src`, sampled `factor` source pixels apart. Leaves the
// pixels that fall outside the source, the last row and column for BGR24 and RGB24, and everything
// for formats other than those, YUV444_PACKED, YUYV, I420, GRAY, NV12 and NV21.
void Image_ZoomCentred(const ImageRecord& src, View8 dst, float factor);

}  // namespace nimbrel::stereo

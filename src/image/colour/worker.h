// The conversion of one format into another, described by data and run by one routine.
#pragma once

#include <cstdint>

#include "image/colour/formulas.h"
#include "image/image_record.h"
#include "parallel/bands.h"

namespace nimbrel::image {

inline constexpr uint8_t kOpaque = 255;

// How a worker departs from the usual one, which checks both format codes, converts the
// destination's width and height, and needs at least 2 x 2 pixels.
enum WorkerRule : uint32_t {
  kOneRow = 1 << 0,    // A height of 1 will do.
  kOnePixel = 1 << 1,  // So will a width of 1.
  kAnyCodes = 1 << 2,  // The records are taken to have the worker's formats.
  kSourceWidth = 1 << 3,
  kSourceHeight = 1 << 4,
  kSourceSize = kSourceWidth | kSourceHeight,

  // Two rows at a time, with the chroma of the first. An odd last row stays unwritten.
  kRowPairs = 1 << 5,
};

// Chroma is picked from the even column and row, and repeated; it is never averaged. An odd last
// column stays unwritten, except that from RGB it is converted as far as the destination has room,
// unless that is 4:2:2 in one or three planes. An odd last row gets no 4:2:0 chroma.
struct ColorWorker {
  uint32_t srcFormat;
  uint32_t dstFormat;
  Formula* formula;
  uint32_t rules = 0;

  // kNullPointer for a null plane. kUnsupported for another format, a size below the minimum, a
  // pitch shorter than a row, or when the other picture is smaller than the one that sets the size.
  // `dst` is then untouched. A two-plane record without a chroma pitch uses its luma pitch.
  // `alpha` goes into BGRA32 and RGBA32; ARGB32 is always opaque. The pictures must not overlap.
  KernelStatus operator()(const ImageRecord& src, const ImageRecord& dst,
                          uint8_t alpha = kOpaque) const {
    return InBands(nullptr, 1, src, dst, alpha);
  }

  // The same result, from bands on a pool.
  KernelStatus InBands(ParallelEngine* pool, int bands, ImageRecord src, ImageRecord dst,
                       uint8_t alpha = kOpaque) const;
};

// The checks that all workers share, for a picture of which `size` is read or written. Fills in a
// missing chroma pitch.
KernelStatus AcceptPicture(ImageRecord& image, uint32_t format, Size size);

}  // namespace nimbrel::image

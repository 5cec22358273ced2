// Two larger resizes of the stereo library: a bilinear one that also turns a camera frame into
// B, G, R or gray, and a cubic one whose tables outlive the call.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"
#include "base/status.h"
#include "image/image_record.h"
#include "stereo/imaging/resample.h"

namespace nimbrel::stereo {

enum class ResizeOutput { kGray, kBgr };

// The one-channel resize of Resize_Bilinear on prepared tables.
inline void Resize_PlaneWithTables(const BilinearTables& tables, ConstView8 src, View8 dst) {
  Resize_BilinearRows(tables, src, dst, 0, Rect::Of(dst.size()));
}

// Resizes with the taps of Resize_Bilinear into `dst`, three bytes a pixel for kBgr and one for
// kGray. BGR24 is resized channel by channel (gray weighs them 13, 83 and 32 in 128ths). From YUYV,
// I420, NV12, NV21 and NV16_ALT, gray is the resized luma; for colour each pair of pixels shares
// the chroma of their source columns, averaged over the rows that the pair's row blends, and is
// converted in Q14. A last pixel of an odd width pairs with itself. kUnsupported for other formats,
// with nothing written. Throws std::bad_alloc.
Status Resize_ToBgrOrGray(const ImageRecord& src, View8 dst, ResizeOutput output);

// The tables of Resize_Bicubic, kept from call to call. One state serves one call at a time.
struct BicubicState {
  struct Tap {
    int64_t column;  // The sample at the position or just before it, from -2 to the width.
    int64_t weight;  // The fraction in 1024ths: an index into the coefficients.
  };
  Buffer<std::array<int64_t, 2>> coefficients;  // Filled on first use.
  Buffer<Tap> columns;
  Buffer<int64_t> rows;  // Two sets of four horizontal passes.
};

// Cubic convolution (Keys, a = -0.5) with 10-bit weights, positions scaled from the first pixel
// (not the centres), the border pixels repeated. Equal sizes are copied; otherwise
// kInvalidArgument when a side of either picture is below 5. Throws std::bad_alloc.
Status Resize_Bicubic(ConstView8 src, View8 dst, BicubicState& state);

// The rows of that resize, on tables that the state already holds.
void Resize_BicubicRows(ConstView8 src, View8 dst, BicubicState& state);

}  // namespace nimbrel::stereo

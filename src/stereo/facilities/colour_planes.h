// Splitting a picture into planes of its own: gray, luma and chroma, or L*u*v* floats.
#pragma once

#include <array>

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::stereo {

using Luv = std::array<float, 3>;

// `gray` has the picture's size. From GRAY, NV12 and NV21 the luma is copied, from YUV444_PACKED
// its first byte taken; BGR24 and RGB24 are weighted in Q20. Other formats write nothing.
void Image_ToGray(const ImageRecord& src, View8 gray);

// Three planes of the picture's size, from BGR24, RGB24 (both read in B, G, R order) or
// YUV444_PACKED. From GRAY only `y` is written; from other formats nothing.
void Image_ToYvuPlanes(const ImageRecord& src, View8 y, View8 v, View8 u);

// Reads three bytes a pixel as B, G, R, whatever the format code says; no gamma is undone.
void Image_BgrToLuv(const ImageRecord& src, PlaneView<Luv> luv);

}  // namespace nimbrel::stereo

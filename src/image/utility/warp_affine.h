// Affine warps with bilinear interpolation in 11-bit fixed point, rounded down. Every byte of a
// pixel whose source lies outside is 0. A singular transform reads pixel (0, 0) everywhere.
//
// kNullPointer for a null plane; kUnsupported for a side below 5 or a transform that is not finite.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::image {

// Takes source point (x, y) to (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]).
using AffineTransform = std::array<float, 6>;

using Quad8 = std::array<uint8_t, 4>;

KernelStatus WarpAffine_Plane8(ConstView8 src, View8 dst, const AffineTransform& m);
KernelStatus WarpAffine_Pixels32(ConstView<Quad8> src, PlaneView<Quad8> dst,
                                 const AffineTransform& m);

// Both pictures are NV21 or NV12, and I420 or YV12, of one format and with even sides. Chroma is
// interpolated with the position and weights of its block's top left pixel.
KernelStatus WarpAffine_SemiPlanar420(const ImageRecord& src, const ImageRecord& dst,
                                      const AffineTransform& m);
KernelStatus WarpAffine_Planar420(const ImageRecord& src, const ImageRecord& dst,
                                  const AffineTransform& m);

}  // namespace nimbrel::image

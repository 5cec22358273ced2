// Kernels that move pixels without changing them, into another buffer.
//
// The two-plane kernels keep each chroma pair together. They give kNullPointer for a null plane,
// and kUnsupported for an odd side or a destination of another size than the result's.
#pragma once

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::image {

// Mode 1 is a quarter turn clockwise, 3 one counter-clockwise, and any other a half turn. Quarter
// turns need at least 8 rows. The format codes are not looked at.
KernelStatus Rotate_SemiPlanar420(const ImageRecord& src, const ImageRecord& dst, int mode);

// Left to right, and upside down. kUnsupported unless the source is NV21.
KernelStatus Mirror_NV21(const ImageRecord& src, const ImageRecord& dst);
KernelStatus Flip_NV21(const ImageRecord& src, const ImageRecord& dst);

// dst(x, y) = src(2x, y): the luma of YUYV, or the first byte of chroma pairs. kUnsupported for a
// destination narrower than 8, or a source that does not cover it.
KernelStatus Decimate_EvenBytes(ConstView8 src, View8 dst);

}  // namespace nimbrel::image

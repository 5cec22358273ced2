// Workers for bare buffers, in which rows and planes follow each other without a gap.
//
// kNullPointer for a null buffer; kUnsupported for one that is too short, or a side below 2.
#pragma once

#include "base/bytes.h"
#include "image/image_record.h"

namespace nimbrel::image {

// Also serves the other direction, and sides of 1.
KernelStatus ColorCvt_RGB24ToBGR24Raw(ConstBytes src, Bytes dst, Size size);

KernelStatus ColorCvt_YUYVToI420Raw(ConstBytes src, Bytes dst, Size size);
KernelStatus ColorCvt_YUYVToNV12Raw(ConstBytes src, Bytes dst, Size size);
KernelStatus ColorCvt_I420ToNV12Raw(ConstBytes src, Bytes dst, Size size);

}  // namespace nimbrel::image

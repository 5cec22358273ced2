// The colour conversions of the picture pipelines, in bands on a pool. All YUV is full range.
//
// The BandCvt routines allocate nothing. They refuse a null plane with kNullPointer, and other
// formats than their own, unequal sizes and too small a picture with kUnsupported; `dst` is then
// untouched. An odd last column or row has no chroma: from NV21 it stays unwritten, to NV21 it
// gets its luma, and to YUYV the column stays unwritten.
#pragma once

#include "base/plane.h"
#include "image/image_record.h"
#include "parallel/bands.h"

namespace nimbrel::image {

KernelStatus BandCvt_BGR24ToYUYV(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst);
KernelStatus BandCvt_BGR24ToNV21(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst);
KernelStatus BandCvt_RGB24ToNV21(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst);
KernelStatus BandCvt_NV21ToBGR24(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst);
KernelStatus BandCvt_NV21ToRGB24(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst);

// From luma with a V, U pair for every pixel to B, G, R. The inputs are at least as large as `dst`.
void PlaneCvt_NV21ToBGR24(ParallelEngine* pool, int bands, ConstView8 luma, ConstView<Pair8> vu,
                          PlaneView<Triple8> dst);

}  // namespace nimbrel::image

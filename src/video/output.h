// Mixing the sharp and the blurred frame at half size, and writing the result at full size.
// Weights are at half size, from 0 for sharp to 255 for blurred.
#pragma once

#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"
#include "video/work_image.h"

namespace nimbrel::video {

// `out` may be either input.
void VideoVizedar_BlendHalf(ParallelEngine* pool, const WorkImage& sharp, const WorkImage& blurred,
                            ConstView8 weights, WorkImage& out);

// Doubles `half` into an NV12, NV21 or YV12 frame. Only YV12 needs `scratch`.
void VideoVizedar_WriteOutput(ParallelEngine* pool, const WorkImage& half, const ImageRecord& dst,
                              Plane8& scratch);

// Puts the source's own luma back into each 2 x 2 block whose weight is at most `threshold`, or 1.
void VideoVizedar_RestoreSharp(ParallelEngine* pool, ConstView8 src, ConstView8 weights,
                               int threshold, View8 dst);

}  // namespace nimbrel::video

// Bringing a picture into another record as it is.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "image/image_record.h"
#include "parallel/bands.h"

namespace nimbrel::render {

constexpr bool IsTriples(uint32_t format) {
  return image::IsOneOf(format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24});
}

// The chroma rows of an NV12 or NV21 picture of odd width end in half a pair, which no kernel
// writes. This repeats the pair before it.
void CompleteChromaRows(const ImageRecord& picture);

// Copies within one format, and converts among NV12, NV21, BGR24 and RGB24 and from BGR24 to YUYV.
// `dst` may be `src`. Nothing is written with kInvalidArgument, for unequal sizes, or with
// kUnsupported, for other formats and for a side of 1 between YUV and RGB.
Status Bokeh_PassThrough(ParallelEngine* pool, const ImageRecord& src, const ImageRecord& dst);

}  // namespace nimbrel::render

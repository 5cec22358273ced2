// Mixing the sharp and the blurred frame at half size, and writing the result at full size.
#pragma once

#include <cstdint>
#include <span>

#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"
#include "video/work_image.h"

namespace nimbrel::video {

struct OutputSources {
  const WorkImage& sharp;  // At half size, like the next two.
  const WorkImage& blurred;
  ConstView8 weights;   // From 0 for sharp to 255 for blurred.
  ConstView8 fullLuma;  // The frame's own. It must not be the destination's.
  int sharpThreshold;   // The largest weight at which that is put back.
};

struct OutputScratch {
  explicit OutputScratch(Size halfSize);

  Plane8 lumaStrips;  // The mix, a strip for each band.
  Plane<Pair8> chroma;
  Plane8 channel;  // One chroma channel on its way to YV12.
};

// Writes an NV12, NV21 or YV12 frame. Allocates nothing.
void VideoVizedar_WriteOutput(ParallelEngine* pool, const OutputSources& sources,
                              const ImageRecord& dst, OutputScratch& scratch);

// Copies each pair of pixels of a row whose weight is at most `threshold`, or 1.
void VideoVizedar_RestoreSharp(const uint8_t* src, std::span<const uint8_t> weights, int threshold,
                               std::span<uint8_t> dst);

}  // namespace nimbrel::video

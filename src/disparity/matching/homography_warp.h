// A fast perspective warp: exact at the corners of a coarse grid, interpolated between them.
#pragma once

#include "base/shapes.h"
#include "base/status.h"
#include "geometry/mat3.h"
#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

enum class Sampling { kNearest, kBilinear };

// How many pixels beyond each edge of the source the caller has made readable.
struct WarpMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  static constexpr WarpMargins All(int margin) { return {margin, margin, margin, margin}; }
};

// Resamples `src` into `dst`; `homography` leads from source to destination positions. Pixels
// that have no source keep their values, and a whole-pixel translation, which is done as a copy,
// does not reach into the margins. The pictures are distinct and have one size and format: GRAY,
// NV12, NV21 (chroma is never interpolated) or, with kNearest only, GRAY32. Anything else, or a
// homography that is not finite, gives kInvalidArgument.
Status HomographyWarp_Image(ParallelEngine* pool, const ImageRecord& src, const ImageRecord& dst,
                            const geometry::Mat3d& homography, Sampling sampling,
                            WarpMargins margins = {});

// The part of the source plane that the corners of the destination come from.
Rect HomographyWarp_SourceBounds(const geometry::Mat3d& homography, Size size);

// The margin on every side that lets the warp read all of `bounds`. Saturates.
int HomographyWarp_BorderMargin(Size size, Rect bounds);

}  // namespace nimbrel::disparity

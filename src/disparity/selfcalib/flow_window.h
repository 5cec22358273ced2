// The sums over one tracking window, in fixed point.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "disparity/selfcalib/point_match.h"
#include "disparity/selfcalib/pyramid.h"

namespace nimbrel::disparity {

// Sums of the products of a window's derivatives.
struct GradientMatrix {
  float xx, xy, yy;
};

// Remembers a window of one picture, to compare it with windows of another. Windows are placed by
// their upper left corner, between pixels, and must touch the picture.
class FlowWindow {
 public:
  explicit FlowWindow(Size size);

  bool Touches(const PyramidLevel& level, PointF corner) const;

  GradientMatrix Capture(const PyramidLevel& level, PointF corner);

  // The differences to the captured window, weighted by its derivatives in x and in y.
  PointF Mismatch(const PyramidLevel& level, PointF corner) const;

  // In grey levels.
  float MeanDifference(const PyramidLevel& level, PointF corner) const;

 private:
  // The window is worked on in strips that are one vector wide; this is one row of a strip.
  struct Samples {
    int16_t grey[kTrackerLanes];
    int16_t dx[kTrackerLanes];  // Both are 0 in the lanes right of the window.
    int16_t dy[kTrackerLanes];
  };

  ConstView8 PixelsUnder(const PyramidLevel& level, PointF corner) const;

  Size size_;
  Buffer<Samples> samples_;  // Strip after strip.
  Plane<int16_t> dx_;        // Of the whole pixels under the window.
  Plane<int16_t> dy_;
};

}  // namespace nimbrel::disparity

// Picture pyramids for the tracker.
#pragma once

#include <cstdint>
#include <vector>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// The tracker reads window rows in steps of this many pixels.
inline constexpr int kTrackerLanes = 8;

// A picture with a mirrored margin, wide enough for any tracking window that touches the picture.
class PyramidLevel {
 public:
  PyramidLevel(Size size, Size window);

  Size size() const { return inside_.size(); }
  View8 picture() { return padded_.view().Crop(inside_); }
  ConstView8 picture() const { return padded_.view().Crop(inside_); }

  // `area` may reach into the margin.
  ConstView8 Crop(Rect area) const {
    return padded_.view().Crop(
        Rect::At({inside_.left + area.left, inside_.top + area.top}, area.size()));
  }

  // To be called when the picture is complete.
  void MirrorIntoMargin();

 private:
  Rect inside_;
  Plane8 padded_;
};

// Level 0 is the picture itself.
using Pyramid = std::vector<PyramidLevel>;

// Up to `maxLevel` halvings, as long as both sides stay larger than the window.
Pyramid buildOpticalFlowPyramid(ParallelEngine* pool, ConstView8 picture, Size window,
                                int maxLevel);

// The 5 x 5 binomial mean at every second pixel; `dst` has half the size, rounded up.
void PyrDown_Run(ParallelEngine* pool, int bands, ConstView8 src, View8 dst);

// The 3-10-3 derivatives of an area of the size of `dx` and `dy`, 32 times the slope per pixel.
// They are 0 outside the picture. The area's width is a multiple of kTrackerLanes.
void ScharrDeriv_Compute(const PyramidLevel& level, Point corner, PlaneView<int16_t> dx,
                         PlaneView<int16_t> dy);

}  // namespace nimbrel::disparity

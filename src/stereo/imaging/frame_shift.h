// Following the camera's motion between two frames as one translation.
#pragma once

#include "base/plane.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

// Refines `start` until the content at p in `previous` is found at p + shift in `current`. Only the
// pixels whose `disparity`, which belongs to `previous`, is below `scale` times the mean take part.
// Gives `start` when they show too little detail. All three have one size.
Shift FrameShift_Estimate(ConstView8 previous, ConstView8 current, ConstView8 disparity,
                          Shift start, float scale = 1);

// The same, but when the result fits the pictures worse than no motion at all, it starts again from
// none. A video that feeds each estimate into the next would otherwise never lose a wrong one.
Shift FrameShift_Track(ConstView8 previous, ConstView8 current, ConstView8 disparity, Shift start);

// dst(p) = src(p - shift), truncated and moved into the picture. Both have one size.
void ShiftPicture(ConstView8 src, Shift shift, View8 dst);

}  // namespace nimbrel::stereo

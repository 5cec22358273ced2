// Averaging a map over the pixels of another frame that have a similar colour. All planes of a call
// have one size.
#pragma once

#include "base/plane.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

// Pulls every disparity towards the previous frame's, averaged over the 3 x 3 pixels from which it
// has come by the whole pixels of `motion`. `weight` is the share that the current value keeps.
// Pixels that come from outside the previous frame stay as they are.
void Disparity_TemporalBlend(View8 disparity, ConstView<Triple8> guide,
                             ConstView8 previousDisparity, ConstView<Triple8> previousGuide,
                             Shift motion, float weight);

// Averages two maps over 7 x 7 pixels, weighted by how near the colour of each in `inGuide` is to
// that of the centre in `outGuide`.
void Disparity_JointFilter7x7(ConstView8 inA, ConstView8 inB, ConstView<Triple8> inGuide,
                              View8 outA, View8 outB, ConstView<Triple8> outGuide);

}  // namespace nimbrel::stereo

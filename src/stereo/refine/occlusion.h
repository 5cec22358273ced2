#pragma once

#include "base/plane.h"

namespace nimbrel::stereo {

// Clears the mask where one of the nine pixels below is so much nearer that it hides this one from
// the other camera; a pixel of disparity is `step` levels. Only for cameras that lie above each
// other: with degree codes 0 and 2 nothing happens.
void Disparity_MarkOcclusionVertical(ConstView8 disparity, View8 mask, int step, int degree);

}  // namespace nimbrel::stereo

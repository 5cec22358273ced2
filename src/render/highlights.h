// Finding the lights that are to spread into discs.
#pragma once

#include "base/plane.h"
#include "image/kernels/tone_curve.h"
#include "parallel/bands.h"
#include "render/settings.h"

namespace nimbrel::render {

// From luma to brightness: 0 up to nearly white, then rising quadratically to highlightWeight.
// The brighter the picture, the wider the rise.
image::ToneCurve HighlightCurve(int meanLuma, HighlightSettings settings);

// The brightness of every pixel by that curve. With `refine`, only small and compact lights keep
// theirs.
void Bokeh_BuildRegionMasks(ParallelEngine* pool, ConstView8 luma, View8 brightness,
                            HighlightSettings settings, bool refine);

}  // namespace nimbrel::render

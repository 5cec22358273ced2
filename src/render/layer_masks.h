// From the map and a focus to what the blur needs for every working pixel.
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "render/context.h"
#include "render/disc/disc_kernel.h"

namespace nimbrel::render {

// How much more a pixel counts for being bright: from 1, and above 1 only far behind the focus.
int HighlightWeight(int proximity, int brightness);

// Fills the context's range, levelMap, faceLevelMap, mixMask and weights. `focus` is a value of
// its stretched map. Only the repair of a face can fail.
Status Bokeh_LayerMasks(BokehContext& ctx, int focus, const DiscBank& lumaKernels);

// The number of discs that the composition reckons with, though it draws none.
inline constexpr int kComposeDiscs = 8;

// The same without mixMask and weights.
Status Bokeh_LayerMasksMode6(BokehContext& ctx, int focus);

}  // namespace nimbrel::render

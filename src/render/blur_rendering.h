// The blurred picture, from the layer masks to the finished destination.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"
#include "render/context.h"
#include "render/disc/disc_kernel.h"
#include "render/settings.h"

namespace nimbrel::render {

// Blurs at the working size and writes the context's dstImage. Where that is twice as large, the
// part in focus is taken from srcImage at full resolution. Follows Bokeh_LayerMasks.
void Bokeh_Render(BokehContext& ctx, const KernelBanks& banks, const FinishSettings& finish);

// Three of its stages, on the planes of the context.

// Takes the jaggedness out of the line where sharp meets blurred: lumaBlurred is smoothed by a
// 3 x 3 binomial where Bokeh_SeamMask, grown by a pixel, says so. The outermost pixels stay.
void Bokeh_SmoothSeams(BokehContext& ctx);

// levelMap smoothed by box means of radii 2, 2, 1 and 2, in one of the context's scratch planes.
ConstView8 Bokeh_SmoothLevels(BokehContext& ctx);

// A median along the map's edges removes the steps that the enlargement left there: the luma of
// dstImage moves towards its 7 x 7 median by the weight of regionMask. That mask is read at half
// the position, which rules out other enlargements than up to twofold; without one, nothing is
// done.
void Bokeh_CleanEdges(BokehContext& ctx);

// 255 where a nearly sharp pixel has a strongly blurred one close by: `lowest` and `highest` are
// the extreme levels around each pixel. `mask` may be either of them.
void Bokeh_SeamMask(ParallelEngine* pool, ConstView8 lowest, ConstView8 highest, int levelStart,
                    View8 mask);

// Fades from `sharp` to what `dst` holds as the levels, of half their size, rise to levelStart.
void Bokeh_SharpBlend(ParallelEngine* pool, ConstView8 sharp, ConstView8 levels, int levelStart,
                      View8 dst);

}  // namespace nimbrel::render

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

// 255 where a nearly sharp pixel has a strongly blurred one close by: `lowest` and `highest` are
// the extreme levels around each pixel. `mask` may be either of them.
void Bokeh_SeamMask(ParallelEngine* pool, ConstView8 lowest, ConstView8 highest, int levelStart,
                    View8 mask);

// Fades from `sharp` to what `dst` holds as the levels, of half their size, rise to levelStart.
void Bokeh_SharpBlend(ParallelEngine* pool, ConstView8 sharp, ConstView8 levels, int levelStart,
                      View8 dst);

}  // namespace nimbrel::render

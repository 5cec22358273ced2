// The heart of the renderer: every pixel becomes the weighted mean of a disc around it, whose
// radius follows the pixel's blur level. Planes are mirrored at their edges.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"
#include "render/disc/disc_kernel.h"
#include "render/levels.h"

namespace nimbrel::render {

// Which disc each pixel gets. Both planes belong to the luma plane.
struct DiscChoice {
  BlurRange range;
  ConstView8 levels;
  ConstView8 flatMask;  // From Bokeh_FlatMask.
};

// One byte for every four pixels of a row: 0 where their levels are so close that they all take
// the disc of the first, else 255.
void Bokeh_FlatMask(ParallelEngine* pool, ConstView8 levels, Plane8& flatMask);

// The largest weight with which no disc of the bank overflows its sum.
int MaxDiscWeight(const DiscBank& bank);

// The radius grows from 0 at levelStart to the bank's largest at levelFull: in whole steps, but
// continuously where `mixMask` is not 0. Weights lie in 1..MaxDiscWeight. Means are rounded down.
void Bokeh_DiscBlurLuma(ParallelEngine* pool, ConstView8 luma, ConstView<int16_t> weights,
                        const DiscBank& bank, const DiscChoice& choice, ConstView8 mixMask,
                        View8 dst);

// The same for the chroma plane with weights of its own size, always in whole steps. Means are
// rounded to the nearest.
void Bokeh_DiscBlurChroma(ParallelEngine* pool, ConstView<Pair8> chroma, ConstView<int16_t> weights,
                          const DiscBank& bank, const DiscChoice& choice, PlaneView<Pair8> dst);

}  // namespace nimbrel::render

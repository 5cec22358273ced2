// A blurred area is smoother than the rest of a photograph, which keeps the sensor's noise. The
// finishing step gives it a texture again.
#pragma once

#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "base/plane.h"
#include "parallel/bands.h"
#include "render/settings.h"

namespace nimbrel::render {

// Tells which pixels count as blurred. Both planes have half the picture's size.
struct BlurredArea {
  ConstView8 smoothedLevels;
  ConstView8 regionMask;
  int levelStart = 0;
};

// Changes `luma` as the settings say. `source` has its size, whose sides are even. Without the
// memory for grain, there is none.
void Bokeh_Finish(ParallelEngine* pool, ConstView8 source, const BlurredArea& blurred, View8 luma,
                  const FinishSettings& settings, ModeWord modeWord);

// Raw grain for `rows` of `grain`, which has the size of `source` or half of it: each pixel draws
// from `samples`, of which there are more than 2048 as GrainSamples makes them, unless it is among
// the `sparsity` share left neutral. The picture decides where
// each row's runs of the library's random tables start.
void Bokeh_GrainRows(ConstView8 source, std::span<const uint8_t> samples, float sparsity, Rows rows,
                     View8 grain);

// Doubles half-size grain into `dst`, which has twice its height and width. Its even and odd
// columns are two textures, each enlarged on its own as chroma pairs are; rows beyond the grain
// count as neutral, and a texture's columns wrap around. Writes only `rows` of `dst`.
void Bokeh_GrainEnlarge(ConstView8 grain, View8 dst, Rows rows);

// About 2250 values in rising order, normally distributed around 128 and cut off at three
// deviations. Empty when all would be 128.
Buffer<uint8_t> GrainSamples(float sigma);

}  // namespace nimbrel::render

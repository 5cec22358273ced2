// Small operations on whole planes that several stages of the renderer share.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "image/kernels/flood_fill.h"
#include "image/kernels/tone_curve.h"
#include "parallel/bands.h"

namespace nimbrel::render {

// The bands of every kernel whose result does not depend on them.
inline constexpr int kBands = 8;

// For kernels whose work is spread unevenly over the rows.
inline constexpr int kFineBands = 16;

// Sends every pixel through a table. `dst` may be `src`.
void LookUp(ParallelEngine* pool, ConstView8 src, const image::ToneCurve& table, View8 dst);

// Bilinear resampling between sizes that have been checked against image::kMaxResizeSide.
void Resample(ParallelEngine* pool, ConstView8 src, View8 dst);
void Resample(ParallelEngine* pool, ConstView<Pair8> src, PlaneView<Pair8> dst);

// Resample, or the faster doubling where `dst` is exactly twice as large.
void Rescale(ParallelEngine* pool, ConstView8 src, View8 dst);

// Moves `plane` towards its 7 x 7 mean by weight / 255.
void SoftenWhere(ParallelEngine* pool, ConstView8 weight, View8 plane);

// What a walk over the blobs of a mask leaves in those that it keeps.
inline constexpr uint8_t kKeptBlob = 128;

// Asks `keep` about every connected region of 255, which then becomes kKeptBlob or 0.
void SiftBlobs(View8 mask, image::Connectivity connectivity,
               FunctionRef<bool(const image::FloodFillRegion&)> keep);

}  // namespace nimbrel::render

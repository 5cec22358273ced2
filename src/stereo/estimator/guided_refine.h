// Refining a disparity map by a weighted median whose weights are the guided filter's kernel
// (Ma, Li, Zhang, Hu and Wang, 2013): each pixel takes the disparity at which half the weight of
// its window, counted from the nearest, is reached. None of the depth tasks runs it.
#pragma once

#include <array>
#include <memory>

#include "base/plane.h"
#include "parallel/parallel_engine.h"

namespace nimbrel::stereo {

// Means over the (2r + 1)^2 window around each pixel, the border pixels repeated, by running sums
// in single precision. `src` and `dst` have one size and may be the same plane.
void BoxMean_F32(ConstView<float> src, PlaneView<float> dst, int r);

// The same with the row sums in single and the column sums in double precision. Writes nothing
// when the window is as wide or as tall as the picture.
void BoxMean_F64(ConstView<double> src, PlaneView<double> dst, int r);

// In place, with 32-bit sums and a Q16 reciprocal of the window's area. Writes nothing when the
// window is as wide or as tall as the picture.
void BoxMean_U8(View8 image, int r);

// The guided filter of p with a colour guide, whose channels count from 0 to 1, in double
// precision: p becomes mean(a) . I + mean(b), kept within [0, 1]. `p` stays as it is when the
// window is as wide or as tall as the picture. Throws std::bad_alloc.
void GuidedFilter_ColorF64(ConstView<Triple8> guide, int r, PlaneView<double> p, double epsilon);

// The guide's channels (bytes / 255), their means and the six entries of their covariance, each
// over the window of radius r.
struct GuideStatistics {
  std::array<Plane<float>, 3> channels;
  std::array<Plane<float>, 3> means;
  std::array<Plane<float>, 6> covariance;  // 00, 01, 02, 11, 12, 22.
};

// Throws std::bad_alloc.
GuideStatistics GuideStatistics_Compute(ConstView<Triple8> guide, int r);

// The weighted median of one band of rows.
struct GuidedRefineJob {
  int radius = 0;
  const GuideStatistics* statistics = nullptr;
  ConstView8 input;  // Disparities, 0 to 255, of the guide's size.
  View8 output;      // Of the same size; may not be the input.
};

// The rows [firstRow, endRow), columns r to width - r - 1, of windows that lie inside the map.
// Pixels whose guide is nearly flat there (the covariance's trace below 0.01) are not written.
void GuidedMedian_Band(const GuidedRefineJob& job, int firstRow, int endRow);

// The rows of the band `band` (0 to 3) of four, inside [r, height - r).
struct BandRows {
  int first, end;
};
BandRows GuidedRefine_BandRows(int height, int r, int band);

// Four workers for the four bands.
struct GuidedRefine {
  PoolPtr pool;
};

// Null, with a message, when the pool cannot be had.
std::unique_ptr<GuidedRefine> GuidedRefine_Create();
void GuidedRefine_RunBands(GuidedRefine& engine, const GuidedRefineJob& job);
// Creates an engine, runs the bands and destroys it. Nothing happens without one.
void GuidedRefine_Apply(const GuidedRefineJob& job);

// The weighted median over windows of radius 5 of the guide, with 0.001 on the covariance's
// diagonal and without a flatness test. Its border of 5 pixels becomes 0, and the whole map when a
// side is below 11. Throws std::bad_alloc.
void GuidedMedian_Context(ConstView<Triple8> guide, View8 disparity);

// The band median over radius 9 on the whole map; the pixels that it does not write keep their
// disparity. Throws std::bad_alloc.
void GuidedMedian_ContextWide(ConstView<Triple8> guide, View8 disparity);

// The median by guided filtering (radius: the longer side / 40) of the indicator of each level
// 1 to `levels` - 1 in turn: a pixel takes the first level at which the sum of the filtered
// indicators exceeds one half. Levels with few pixels are box-filtered instead, those with none
// skipped. Disparity 0 counts as 1. The map stays as it is when the window is as wide or as tall
// as the map. Throws std::bad_alloc.
void GuidedMedian_ContextLevels(ConstView<Triple8> guide, View8 disparity, int levels);

}  // namespace nimbrel::stereo

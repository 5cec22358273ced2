// Moving between the guide's own grid and the coarser one on which the filter is fitted.
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "image/kernels/resize.h"

namespace nimbrel::render {

// Bilinear in both directions, with pixel centres aligned.
struct GuidedFilterScaleTable {
  // A position between the samples `before` and `after`, which are the same beyond either end.
  struct Tap {
    int before;
    int after;
    float fraction;
  };

  image::ResizeTable down;
  Buffer<Tap> upColumns;
  Buffer<Tap> upRows;
};

// kInvalidArgument for a grid that is empty or too large to resample.
Status GuidedFilter_BuildDownTable(Size full, Size coarse, GuidedFilterScaleTable& table);
void GuidedFilter_BuildUpTable(Size coarse, Size full, GuidedFilterScaleTable& table);

void GuidedFilter_Downsample(ParallelEngine* pool, ConstView8 src, View8 dst,
                             GuidedFilterScaleTable& table);
void GuidedFilter_Upsample(ParallelEngine* pool, ConstView<float> src, PlaneView<float> dst,
                           const GuidedFilterScaleTable& table);

}  // namespace nimbrel::render

// The normalised-convolution filter of the domain transform (Gastal and Oliveira, 2011).
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

struct DomainTransformSettings {
  int iterations = 1;
  float sigmaS = 16.0F;  // Pixels.
  float sigmaR = 8.0F;   // Levels.
};

// Smooths `image` in place, but not across its own edges. Means are rounded down, so each iteration
// lowers a flat area by up to 2. kInvalidArgument, with the image left alone, unless
// sigmaS / sigmaR is a whole number.
Status DomainTransform_Filter(ParallelEngine* pool, View8 image,
                              const DomainTransformSettings& settings = {});

}  // namespace nimbrel::disparity

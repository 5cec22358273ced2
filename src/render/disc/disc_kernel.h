// Discs as short stacks of rectangles, so that an integral image gives their sums in few steps.
#pragma once

#include <vector>

#include "base/shapes.h"

namespace nimbrel::render {

struct DiscKernel {
  int area = 0;             // Pixels.
  std::vector<Rect> rects;  // Relative to the centre pixel, from the top down.
};

// Radius 0 is the pixel itself. No rectangle reaches farther than `radius` from the centre.
DiscKernel DiscKernel_Build(int radius);

// Element r is the disc of radius r.
using DiscBank = std::vector<DiscKernel>;

inline int LargestRadius(const DiscBank& bank) { return static_cast<int>(bank.size()) - 1; }

struct KernelBanks {
  DiscBank lumaKernels;
  DiscBank chromaKernels;  // Half as large, like the chroma plane.
};

// The discs up to a diameter in working pixels. Both banks reach at least radius 1.
KernelBanks Bokeh_BuildKernelBank(int diameter);

}  // namespace nimbrel::render

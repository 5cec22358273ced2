// The picture reduced to the working image in one pass, with a mask of where skin may be; and the
// pyramid levels resampled from the working image.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::face {

// BGR24, YUYV, I420, planar 4:2:2, NV12, NV21 and NV16.
bool IsAcceptedFormat(uint32_t format);

// Samples `picture` (an accepted format with its planes present) with `factor` picture pixels per
// working pixel into `working`, and sets `mask` (half its size) to 1 where the chroma may be skin
// and to 0 elsewhere.
void WorkingImage_Build(const ImageRecord& picture, float factor, View8 working, View8 mask);

// The working image sampled with `scale` working pixels per level pixel.
void LevelImage_Build(ConstView8 working, float scale, View8 level);

// Facilities that no search uses.

// Samples each of three planes around `centre` (in pixels of the first; a smaller plane, such as
// chroma at half size, takes the centre in its own pixels) with `factor` source pixels per patch
// pixel, the patch's middle on the centre. A factor of 1.00001 or more mixes the 2 x 2 nearest
// samples with 7-bit weights from a table of column positions; a smaller one takes the nearest
// sample. Positions beyond a plane take its edge.
void PatchPlanes_Sample(const std::array<ConstView8, 3>& sources, Point centre, float factor,
                        const std::array<View8, 3>& patches);

// Output pixel (x, y) is source pixel (floor((x + 0.5) * factor), likewise), the step in Q10.
void Plane_ReduceNearest(ConstView8 source, float factor, View8 output);

// A YUYV picture as three planes by the nearest sample, `factor` picture pixels per luma pixel:
// the luma as Plane_ReduceNearest takes it, and U and V of half the luma's size, each pixel from
// the group that holds the luma sample of (2x, 2y), on the even row at or above it.
void Yuyv_SplitNearest(const ImageRecord& picture, float factor, View8 y, View8 u, View8 v);

// Whether the chroma pair passes the skin test: a wedge of hues around grey, grey included.
constexpr bool MayBeSkin(int cb, int cr) {
  return 1816 * cb - 1437 * cr <= 48512 && 1437 * cr + 587 * cb >= 259072;
}

}  // namespace nimbrel::face

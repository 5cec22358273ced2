// The picture reduced to the working image in one pass, with a mask of where skin may be; and the
// pyramid levels resampled from the working image.
#pragma once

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

// Whether the chroma pair passes the skin test: a wedge of hues around grey, grey included.
constexpr bool MayBeSkin(int cb, int cr) {
  return 1816 * cb - 1437 * cr <= 48512 && 1437 * cr + 587 * cb >= 259072;
}

}  // namespace nimbrel::face

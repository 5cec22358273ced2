// Adjusting the tone and colour of the masked columns of an NV21 picture, in place.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"

namespace nimbrel::image {

// Both planes in one buffer: the chroma pairs start width * height bytes after the luma.
struct Nv21Buffer {
  int width;
  int height;
  int lumaPitch;
  int chromaPitch;
  uint8_t* data;
};

using ToneTable = std::span<const uint8_t, 256>;

// Blends the luma of each whole 2 x 2 block towards tones[luma] by the block's mean mask value.
// V above 128 rises by up to 4 and U below 128 by up to 9, in proportion to the mask and to
// `strength`, which is out of 256. The mask's first two rows serve every row pair of the picture.
void MaskedTone_AdjustNV21(const Nv21Buffer& image, ConstView8 mask, ToneTable tones, int strength);

// Table look-ups leave nothing for vectors to gain, so one routine stands behind both names.
inline constexpr auto& MaskedTone_AdjustNV21Scalar = MaskedTone_AdjustNV21;

}  // namespace nimbrel::image

/*
 * Builds its operations on one erosion, which starts from a fully set mask and clears pixels for
 * one cell of the element after another; dilation is that erosion between two inversions.
 */
#include "stereo/imaging/morphology.h"

#include <algorithm>

namespace nimbrel::stereo {
namespace {

// Clears out[x] unless in[x + offset] is `wanted` or lies outside the row.
void KeepMatches(const uint8_t* in, uint8_t* out, int width, int offset, uint8_t wanted) {
  // For a width of 10, offset -1 visits x = 1..9 and offset 1 visits x = 0..8.
  const int end = std::min(width, width - offset);
  for (int x = std::max(0, -offset); x < end; ++x) {
    out[x] &= in[x + offset] == wanted ? kMaskSet : 0;
  }
}

}  // namespace

Plane8 Morph_Erode(ConstView8 mask, ConstView8 element) {
  Plane8 eroded = Plane8::Filled(mask.size(), kMaskSet);
  for (int y = 0; y < eroded.height(); ++y) {
    for (int j = 0; j < element.height; ++j) {
      const int row = y + j - element.height / 2;
      // Cells outside the mask clear nothing, so a corner pixel is judged by four cells of a 3 x 3
      // element.
      if (row < 0 || row >= mask.height) continue;
      for (int i = 0; i < element.width; ++i) {
        // A clear cell of the element is not ignored: it demands a clear pixel.
        KeepMatches(mask.rowData(row), eroded.row(y).data(), mask.width, i - element.width / 2,
                    element.at(i, j));
      }
    }
  }
  return eroded;
}

Plane8 Morph_Invert(ConstView8 mask) {
  Plane8 inverted = Plane8::CopyOf(mask);
  for (uint8_t& value : inverted.pixels()) value = kMaskSet - value;
  return inverted;
}

Plane8 Morph_Dilate(ConstView8 mask, ConstView8 element) {
  return Morph_Invert(Morph_Erode(Morph_Invert(mask), element));
}

Plane8 Morph_Open(ConstView8 mask, ConstView8 element) {
  return Morph_Dilate(Morph_Erode(mask, element), element);
}

Plane8 Morph_Close(ConstView8 mask, ConstView8 element) {
  return Morph_Erode(Morph_Dilate(mask, element), element);
}

}  // namespace nimbrel::stereo

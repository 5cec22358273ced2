// Morphology of masks in which 255 is set and 0 is clear. Each routine returns a new mask.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"

namespace nimbrel::stereo {

inline constexpr uint8_t kMaskSet = 255;

// The structuring element of a pixel and its eight neighbours.
inline constexpr std::array<uint8_t, 9> kSquare3x3Bytes = {255, 255, 255, 255, 255,
                                                           255, 255, 255, 255};
inline constexpr ConstView8 kSquare3x3 = {kSquare3x3Bytes.data(), 3, 3, 3};

// Set where the window around a pixel equals the element, as far as it lies inside the mask.
Plane8 Morph_Erode(ConstView8 mask, ConstView8 element);

Plane8 Morph_Invert(ConstView8 mask);

// The erosion of what is not set.
Plane8 Morph_Dilate(ConstView8 mask, ConstView8 element);

// Opening removes specks, closing removes holes.
Plane8 Morph_Open(ConstView8 mask, ConstView8 element);
Plane8 Morph_Close(ConstView8 mask, ConstView8 element);

}  // namespace nimbrel::stereo

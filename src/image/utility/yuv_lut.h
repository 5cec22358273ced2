// Classifying the pixels of a planar 4:2:2 picture by their colour. The classes go into the
// record's fourth plane, one byte for each pixel.
//
// kNullPointer for a null plane and also for another format; kUnsupported for a pitch shorter than
// a row, or a rectangle that reaches outside the picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image/image_record.h"

namespace nimbrel::image {

// Indexed by the top 3 bits of Y, then 5 of U and 5 of V. The class is an entry's low byte.
using YuvLut = std::span<const int64_t, 8192>;

// Every pixel of the rectangle, or of the picture if there is none. All others get 0, and so does
// an odd last column, which has no chroma.
KernelStatus YuvLut_MapPixels(const ImageRecord& image, YuvLut table, std::optional<Rect> rect);

// Every whole 2 x 2 block gets the class of its top left pixel.
KernelStatus YuvLut_MapBlocks(const ImageRecord& image, YuvLut table);

}  // namespace nimbrel::image

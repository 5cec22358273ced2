// Conversion to the bytes hue, saturation, lightness.
//
// Hue is 0 at red, 85 at green and 170 at blue and for every gray. It ends at 212, just before
// magenta: from there to red it is 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::image {

Triple8 Hsl_FromBGRPixel(uint8_t b, uint8_t g, uint8_t r);

// Eight pixels, interleaved or by channel.
using EightValues = std::array<uint8_t, 8>;
void Hsl_FromBGR8(std::span<const Triple8, 8> bgr, std::span<Triple8, 8> hsl);
void Hsl_FromBGRChannels8(EightValues b, EightValues g, EightValues r, std::span<Triple8, 8> hsl);

// These fill `hsl`. kNullPointer for a null plane; kUnsupported for a side below 3 or a smaller
// source. The 5-6-5 channels are widened with zeros, so white is 248, 252, 248.
KernelStatus Hsl_FromBGR24(ConstView<Triple8> bgr, PlaneView<Triple8> hsl);
KernelStatus Hsl_FromRGB565(ConstView<uint16_t> words, PlaneView<Triple8> hsl);
KernelStatus Hsl_FromBGR565(ConstView<uint16_t> words, PlaneView<Triple8> hsl);

// An odd last column or row stays unwritten.
KernelStatus Hsl_FromI420(const ImageRecord& src, PlaneView<Triple8> hsl);

}  // namespace nimbrel::image

// The colour arithmetic, on runs of pixels whose channels lie apart. All YUV is full range.
#pragma once

#include <array>
#include <cstdint>

namespace nimbrel::image {

// R, G, B or Y, U, V. Unless a formula says otherwise, a pair of pixels has one U and one V.
using Channels = std::array<uint8_t*, 3>;
using ConstChannels = std::array<const uint8_t*, 3>;

inline constexpr int kNeutralChroma = 128;

// Converts `count` pixels. Where the output is YUV, null U and V ask for the luma alone. The
// floating forms treat the pixels after the last whole block of eight apart, so a run of a row
// starts on a block of that row.
using Formula = void(ConstChannels in, Channels out, int count);

namespace formula {

Formula CopyRgb;
Formula CopyYuv;

// To YUV. The chroma of a pair is that of its first pixel; an odd last pixel gets none.
Formula Integer;
Formula IntegerFullChroma;  // With a U and a V for every pixel.
Formula IntegerHalfU;       // U = (B - Y) / 2 and V = (R - Y) * 7 / 8.
Formula IntegerWideV;       // V = (R - Y) * 23 / 32.
Formula FloatToYuv;

// To RGB, for an even count.
Formula Separate;  // Each chroma term is rounded down on its own.
Formula Rounded;   // Each channel is rounded once, to the nearest.
Formula FloatToRgb;

// To RGB in 14-bit fixed point, from a U and a V for every pixel.
Formula Precise;

}  // namespace formula

}  // namespace nimbrel::image

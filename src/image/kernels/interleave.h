// Separating the bytes of interleaved pixels into one run for each, and the reverse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nimbrel::image {

// runs[i][x] = pixels[N * x + i] for `count` pixels. N is 2, 3 or 4.
template <size_t N>
void Deinterleave(const uint8_t* pixels, std::array<uint8_t*, N> runs, int count);

template <size_t N>
void Interleave(std::array<const uint8_t*, N> runs, uint8_t* pixels, int count);

}  // namespace nimbrel::image

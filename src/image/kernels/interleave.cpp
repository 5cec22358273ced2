/*
 * Converts between interleaved pixels and separate runs, a vector of pixels at a time and then
 * singly for the rest.
 */
#include "image/kernels/interleave.h"

#include <tuple>

#include "base/simd.h"

namespace nimbrel::image {
namespace {

constexpr int kBlock = cv::v_uint8x16::nlanes;

}  // namespace

template <size_t N>
void Deinterleave(const uint8_t* pixels, std::array<uint8_t*, N> runs, int count) {
  ptrdiff_t x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    std::array<cv::v_uint8x16, N> block;
    // apply spreads the array into N separate arguments, which selects the OpenCV overload for 2,
    // 3 or 4 channels.
    std::apply([=](auto&... run) { cv::v_load_deinterleave(pixels + N * x, run...); }, block);
    for (size_t i = 0; i < N; ++i) cv::v_store(runs[i] + x, block[i]);
  }
  // Fewer than kBlock pixels remain here; another whole vector would reach past the end of the
  // buffers.
  for (; x < count; ++x) {
    for (size_t i = 0; i < N; ++i) runs[i][x] = pixels[N * x + i];
  }
}

template <size_t N>
void Interleave(std::array<const uint8_t*, N> runs, uint8_t* pixels, int count) {
  ptrdiff_t x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    std::apply([=](auto... run) { cv::v_store_interleave(pixels + N * x, cv::v_load(run + x)...); },
               runs);
  }
  for (; x < count; ++x) {
    for (size_t i = 0; i < N; ++i) pixels[N * x + i] = runs[i][x];
  }
}

// The template bodies are visible only in this source file, so callers can link just the sizes
// instantiated here. Another N needs its own line, and an OpenCV overload to match.
template void Deinterleave(const uint8_t*, std::array<uint8_t*, 2>, int);
template void Deinterleave(const uint8_t*, std::array<uint8_t*, 3>, int);
template void Deinterleave(const uint8_t*, std::array<uint8_t*, 4>, int);
template void Interleave(std::array<const uint8_t*, 2>, uint8_t*, int);
template void Interleave(std::array<const uint8_t*, 3>, uint8_t*, int);
template void Interleave(std::array<const uint8_t*, 4>, uint8_t*, int);

}  // namespace nimbrel::image

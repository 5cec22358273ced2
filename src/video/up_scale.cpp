/*
 * Doubles a plane by averaging neighbouring samples, first down the columns and then along the
 * row, repeating the last sample at the far edges.
 */
#include "video/up_scale.h"

#include <algorithm>

namespace nimbrel::video {
namespace {

// The row halfway between two rows, which may be the same one.
void DoubleRow(std::span<const uint8_t> upper, const uint8_t* lower, std::span<uint8_t> out) {
  // The sum stays undivided so that rounding happens once, in mean: column sums 30 and 50 give 15
  // and 20.
  const auto column = [=](size_t x) -> uint16_t { return upper[x] + lower[x]; };
  const auto mean = [](uint16_t a, uint16_t b) { return static_cast<uint16_t>(a + b + 2) >> 2; };
  const size_t last = upper.size() - 1;
  for (size_t x = 0; x < last; ++x) {
    const uint16_t left = column(x);
    const uint16_t right = column(x + 1);
    out[2 * x] = mean(left, left);
    out[2 * x + 1] = mean(left, right);
  }
  // Fills two pixels, or three if the row is odd. `upper` must not be empty.
  std::ranges::fill(out.subspan(2 * last), mean(column(last), column(last)));
}

}  // namespace

void VideoVizedar_UpScale2x(ConstView8 src, View8 dst) {
  for (int y = 0; y < dst.height; ++y) {
    DoubleRow(src.nearestRow(y / 2), src.nearestRow((y + 1) / 2).data(), dst.row(y));
  }
}

}  // namespace nimbrel::video

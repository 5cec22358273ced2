/*
 * Builds each row of the table as running sums of the picture's row and then adds the finished row
 * above, so rows must be filled from top to bottom.
 */
#include "stereo/imaging/integral_image.h"

#include <functional>

namespace nimbrel::stereo {

void IntegralImage_Build(ConstView8 picture, IntegralImage& integral) {
  integral.Resize(picture.size());
  for (int y = 0; y < integral.height(); ++y) {
    const std::span<uint32_t> sums = integral.row(y);
    const uint8_t* const pixels = picture.rowData(y);
    uint32_t running = 0;
    for (size_t x = 0; x < sums.size(); ++x) sums[x] = running += pixels[x];
    if (y > 0) std::ranges::transform(sums, integral.row(y - 1), sums.begin(), std::plus());
  }
}

}  // namespace nimbrel::stereo

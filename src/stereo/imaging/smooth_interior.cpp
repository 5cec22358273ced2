#include "stereo/imaging/smooth_interior.h"

#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

void SmoothRow(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
               uint8_t* __restrict out, int count, int channels) {
  const auto column = [=](int i) { return above[i] + 2 * centre[i] + below[i]; };
  for (int i = channels; i < count - channels; ++i) {
    out[i] = (column(i - channels) + 2 * column(i) + column(i + channels)) >> 4;
  }
}

}  // namespace

void Smooth3x3_Interior(View8 bytes, int channels, MemoryContext context) {
  IfMemoryAllows([&] {
    Plane8 copy(bytes.size(), context);
    Copy(bytes, copy.view());
    for (int y = 1; y < copy.height() - 1; ++y) {
      SmoothRow(copy.row(y - 1).data(), copy.row(y).data(), copy.row(y + 1).data(),
                bytes.rowData(y), bytes.width, channels);
    }
  });
}

}  // namespace nimbrel::stereo

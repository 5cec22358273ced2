/*
 * Measures how many pixels on each side of a pixel stay close to its colour. BuildArms takes the
 * rows in blocks of 16 pixels and lets ArmGrower advance a whole block in one direction at a time.
 * A block shares one step limit, so the horizontal lengths are cut to each pixel's own room
 * afterwards. The entry points differ in the type of the lengths and the rows they cover.
 */
#include "stereo/estimator/cross_arms.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::stereo {
namespace {

constexpr int kLanes = 16;
constexpr int kChannels = 3;
constexpr int kLongestByteArm = 254;

using LaneLengths = std::array<uint16_t, kLanes>;

// Grows the arms of 16 neighbouring pixels at once. The guide is kept as one plane for each
// channel, with room for a vector to hang over either end of a row.
class ArmGrower {
 public:
  // Copies the whole guide even for a band of rows, since vertical arms reach beyond the band.
  ArmGrower(ConstView<Triple8> guide, int tolerance)
      : tolerance_(tolerance),
        planes_(Plane8::Filled({guide.width + 2 * kLanes, kChannels * guide.height}, 0)) {
    for (int y = 0; y < guide.height; ++y) {
      for (int channel = 0; channel < kChannels; ++channel) {
        std::ranges::transform(guide.row(y), &planes_.at(kLanes, kChannels * y + channel),
                               [channel](const Triple8& pixel) { return pixel[channel]; });
      }
    }
  }

  // For the pixels from `first` on. Lanes that leave the picture sideways may come out too long.
  LaneLengths Grow(Point first, Point direction, int steps) const {
    const ptrdiff_t pitch = planes_.width();
    // The three channels of a picture row lie below one another, so one step down skips three rows
    // of `planes_`.
    const ptrdiff_t step = direction.y * kChannels * pitch + direction.x;
    const uint8_t* at = &planes_.at(kLanes + first.x, kChannels * first.y);
    const cv::v_uint8x16 centre[] = {cv::v_load(at), cv::v_load(at + pitch),
                                     cv::v_load(at + 2 * pitch)};
    const cv::v_uint8x16 tolerance = cv::v_setall_u8(Saturate<uint8_t>(tolerance_));

    // Holds 1 in each lane whose arm still grows. The comparison below gives 255 or 0, so the `&`
    // keeps that 1 or clears it for good, and adding it counts the steps.
    cv::v_uint8x16 growing = cv::v_setall_u8(1);
    cv::v_uint16x8 low = cv::v_setzero_u16(), high = cv::v_setzero_u16();
    for (int n = 0; n < steps; ++n) {
      at += step;
      const auto differenceIn = [&](int channel) {
        return cv::v_absdiff(centre[channel], cv::v_load(at + channel * pitch));
      };
      // Measured from the centre, not from the previous pixel, so a slow gradient ends an arm too:
      // with a tolerance of 12 and a centre of 100, 112 passes and 113 stops.
      growing &=
          cv::v_max(differenceIn(0), cv::v_max(differenceIn(1), differenceIn(2))) <= tolerance;
      // v_check_any tests the top bit of a lane, which a 1 does not set, hence the comparison.
      if (!cv::v_check_any(growing != cv::v_setzero_u8())) break;
      low += cv::v_expand_low(growing);
      high += cv::v_expand_high(growing);
    }
    LaneLengths lengths;
    cv::v_store(lengths.data(), low);
    cv::v_store(lengths.data() + kLanes / 2, high);
    return lengths;
  }

 private:
  int tolerance_;
  Plane8 planes_;
};

template <typename Length>
void BuildArms(ConstView<Triple8> guide, ArmLimits limits, Rows rows,
               PlaneView<CrossArms<Length>> arms) {
  const ArmGrower grower(guide, limits.tolerance);
  for (int y : rows) {
    for (int first = 0; first < guide.width; first += kLanes) {
      const int end = std::min(first + kLanes, guide.width);
      const auto grow = [&](Point direction, int room) {
        return grower.Grow({first, y}, direction, std::min(room, limits.maxArm));
      };
      // The limit suits the last pixel of the block, which has the most room on its left; for the
      // right arms it is the first. Other lanes may run on into the zeros beside the picture, and
      // the minimum below cuts them back.
      const LaneLengths left = grow({-1, 0}, end - 1);
      const LaneLengths right = grow({1, 0}, guide.width - 1 - first);
      // All lanes have the same room vertically, so these lengths need no cut. Row 0 takes no
      // steps up.
      const LaneLengths up = grow({0, -1}, y);
      const LaneLengths down = grow({0, 1}, guide.height - 1 - y);
      for (int x = first; x < end; ++x) {
        const int lane = x - first;
        arms.at(x, y - rows.top) = {
            static_cast<Length>(std::min<int>(left[lane], x)),
            static_cast<Length>(std::min<int>(right[lane], guide.width - 1 - x)),
            static_cast<Length>(up[lane]), static_cast<Length>(down[lane])};
      }
    }
  }
}

}  // namespace

void CrossArms_Build8(ConstView<Triple8> guide, ArmLimits limits, Rows rows,
                      PlaneView<CrossArms<uint8_t>> arms) {
  // Without the limit, a length of 300 would be stored in a byte as 44.
  limits.maxArm = std::min(limits.maxArm, kLongestByteArm);
  BuildArms(guide, limits, rows, arms);
}

void CrossArms_Build32(ConstView<Triple8> guide, ArmLimits limits,
                       PlaneView<CrossArms<uint32_t>> arms) {
  BuildArms(guide, limits, {0, guide.height}, arms);
}

}  // namespace nimbrel::stereo

// How far a pixel's colour reaches along its row and its column.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::stereo {

// In pixels beyond the centre.
template <typename Length>
struct CrossArms {
  Length left, right, up, down;
};

struct ArmLimits {
  int maxArm;
  int tolerance;  // An arm ends before a pixel with a channel further than this from the centre's.
};

// The arms of `rows`, none longer than 254. `arms` holds those rows only.
void CrossArms_Build8(ConstView<Triple8> guide, ArmLimits limits, Rows rows,
                      PlaneView<CrossArms<uint8_t>> arms);

// The arms of all rows.
void CrossArms_Build32(ConstView<Triple8> guide, ArmLimits limits,
                       PlaneView<CrossArms<uint32_t>> arms);

}  // namespace nimbrel::stereo

#pragma once

#include "base/plane.h"

namespace nimbrel::video {

// Every stage of a frame is cut into this many bands.
inline constexpr int kBands = 8;

// A reduced frame. Its chroma pairs are in the order of the frame's own: V first for YV12.
struct WorkImage {
  explicit WorkImage(Size size) : luma(size), chroma(size / 2) {}

  Plane8 luma;
  Plane<Pair8> chroma;
};

}  // namespace nimbrel::video

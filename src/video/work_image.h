#pragma once

#include "base/plane.h"

namespace nimbrel::video {

// A reduced frame. Its chroma pairs are in the order of the frame's own: V first for YV12.
struct WorkImage {
  explicit WorkImage(Size size) : luma(size), chroma(size / 2) {}

  Plane8 luma;
  Plane<Pair8> chroma;
};

// Luma and chroma never meet, so they can go through the stages on different threads.
enum class Component { kLuma, kChroma };

}  // namespace nimbrel::video

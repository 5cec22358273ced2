#pragma once

#include <cstdint>

namespace nimbrel::stereo {

// The square root, rounded down, found bit by bit.
constexpr uint32_t Isqrt32(uint32_t value) {
  uint32_t root = 0;
  for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
    const bool fits = value >= root + bit;
    if (fits) value -= root + bit;
    root = (root >> 1) + (fits ? bit : 0);
  }
  return root;
}

}  // namespace nimbrel::stereo

/*
 * Checks and stores the render settings, and turns a gamma exponent into a lookup table. Setters
 * test their whole input before the first write, so a refused call leaves the settings as they
 * were.
 */
#include "video/settings.h"

#include <cmath>

#include "base/numeric.h"

namespace nimbrel::video {
namespace {

// False for NaN.
bool Within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

image::ToneCurve GammaCurve(float exponent) {
  image::ToneCurve curve;
  for (int i = 0; i < 256; ++i) {
    // Exponent 1.5 takes level 64 to 0.125 * 256, about 32. Saturation matters for small
    // exponents: at 0.1 level 255 comes to about 256.4.
    curve[i] = Saturate<uint8_t>(std::pow(static_cast<float>(i) / 256, exponent) * 256 + 0.5f);
  }
  return curve;
}

Status VideoVizedar_SetGamma(RenderSettings& settings, float exponent) {
  if (!Within(exponent, 0.1, 2.5)) return Status::kInvalidArgument;
  settings.gammaLut = GammaCurve(exponent);
  return Status::kOk;
}

Status VideoVizedar_SetLutFactors(RenderSettings& settings, float headroom, float onset) {
  if (!Within(headroom, 0, 0.5) || !Within(onset, 0, 0.5)) return Status::kInvalidArgument;
  settings.headroomFactor = headroom;
  settings.onsetFactor = onset;
  return Status::kOk;
}

Status VideoVizedar_SetTemporalWeight(RenderSettings& settings, float weight) {
  // Within includes its lower end, so zero is refused separately; it would give the current frame
  // no share in the weights.
  if (!Within(weight, 0, 1) || weight == 0) return Status::kInvalidArgument;
  settings.temporalWeight = weight;
  return Status::kOk;
}

Status VideoVizedar_SetSmoothRadius(RenderSettings& settings, int radius) {
  if (!Within(radius, 1, 5)) return Status::kInvalidArgument;
  settings.smoothRadius = radius;
  return Status::kOk;
}

Status VideoVizedar_SetFilterMode(RenderSettings& settings, uint32_t mode) {
  // The enum is unsigned, so this one comparison covers the whole range.
  if (static_cast<FilterMode>(mode) > FilterMode::k9Taps) return Status::kInvalidArgument;
  settings.filterMode = static_cast<FilterMode>(mode);
  return Status::kOk;
}

Status VideoVizedar_SetStrength(RenderSettings& settings, uint32_t strength) {
  if (strength > 100) return Status::kInvalidArgument;
  settings.strength = strength;
  return Status::kOk;
}

}  // namespace nimbrel::video

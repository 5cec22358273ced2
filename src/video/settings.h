// How the video engine renders. A setter gives kInvalidArgument for a value out of range, and then
// changes nothing.
#pragma once

#include <cstdint>

#include "base/shapes.h"
#include "base/status.h"
#include "image/kernels/tone_curve.h"

namespace nimbrel::video {

// Named for the taps of the luma filter.
enum class FilterMode : uint32_t { k5Taps = 0, k7Taps = 1, k9Taps = 2 };

image::ToneCurve GammaCurve(float exponent);

struct RenderSettings {
  // The weight curve starts to climb at `onsetFactor` of the largest blur, and reaches its top
  // `headroomFactor` of it before the end. `gammaLut` then bends it.
  float onsetFactor = 1.f / 8;
  float headroomFactor = 1.f / 6;
  image::ToneCurve gammaLut = GammaCurve(1.5f);

  uint32_t blurGain = 12;       // The blur in front of the focus is capped at this many 16ths.
  int smoothRadius = 3;         // Of the weights, in map pixels.
  float temporalWeight = 0.3f;  // This frame's share of the weights.
  FilterMode filterMode = FilterMode::k5Taps;
  Rect focusRect = {-1, -1, -1, -1};  // Used without a focus point, unless an edge is negative.

  uint32_t strength = 60;  // Kept for callers; no stage reads these two.
  uint32_t edgeWidth = 6;

  bool debugOverlay = false;  // See debug_drawing.h.
  bool debugMarks = false;
};

Status VideoVizedar_SetGamma(RenderSettings& settings, float exponent);  // 0.1 to 2.5.
Status VideoVizedar_SetLutFactors(RenderSettings& settings, float headroom,
                                  float onset);                                 // 0 to 0.5.
Status VideoVizedar_SetTemporalWeight(RenderSettings& settings, float weight);  // Above 0, up to 1.
Status VideoVizedar_SetSmoothRadius(RenderSettings& settings, int radius);      // 1 to 5.
Status VideoVizedar_SetFilterMode(RenderSettings& settings, uint32_t mode);     // 0 to 2.
Status VideoVizedar_SetStrength(RenderSettings& settings, uint32_t strength);   // Up to 100.

inline void VideoVizedar_SetBlurGain(RenderSettings& settings, uint32_t gain) {
  settings.blurGain = gain;
}
inline void VideoVizedar_SetEdgeWidth(RenderSettings& settings, uint32_t width) {
  settings.edgeWidth = width;
}
inline void VideoVizedar_SetFocusRect(RenderSettings& settings, Rect rect) {
  settings.focusRect = rect;
}

}  // namespace nimbrel::video

// From a depth map and a focus level to how much of the blurred frame each pixel gets.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "image/kernels/resize.h"
#include "image/kernels/tone_curve.h"
#include "video/depth_map.h"
#include "video/settings.h"

namespace nimbrel::video {

// How far the scene reaches from the focus. A scene of few disparities counts as deeper than its
// levels say, so that the noise in its map does not become blur.
struct FocusSpans {
  int focus = 0;     // A level within the map's range.
  int spanUp = 0;    // Behind the focus.
  int spanDown = 0;  // In front of it.

  int maxBlur() const { return std::max(spanUp, spanDown); }
};

FocusSpans SpansAround(int focusLevel, const DepthMap& map);

// Each pixel's distance from the focus. Behind it the distance is stretched, by up to 2, to match
// a deeper foreground; in front it is capped at `gain` 16ths of the larger span.
void VideoVizedar_BuildBlurMap(ConstView8 map, View8 blur, const FocusSpans& spans, uint32_t gain);

// The weight for each such distance: nearly 0 up to the onset, then a ramp to a top that grows with
// `level`.
image::ToneCurve VideoVizedar_BuildWeightLut(int level, int maxBlur, float headroom, float onset);

// `weight` is the share of `current`.
void VideoVizedar_TemporalBlend(View8 current, ConstView8 previous, float weight);

// The weights of a run of frames, each blended with those of the frame before.
class BlurWeights {
 public:
  // Fills `halfWeights`, at half the frame's size, with 0 for sharp to 255 for blurred.
  void Compute(ConstView8 map, const FocusSpans& spans, int level, const RenderSettings& settings,
               View8 halfWeights);

  // For a frame that stays sharp: blur then fades in again.
  void ClearHistory(Size mapSize);

  // At the map's size, those of the frame before the last.
  ConstView8 earlier() const { return blurCur_; }

 private:
  void Enlarge(ConstView8 weights, View8 halfWeights);

  Plane8 blurMap_;
  Plane8 blurSmall_;
  Plane8 blurCur_;
  Plane8 blurPrev_;  // Empty without history.
  image::ResizeTable resizeTable_;
};

}  // namespace nimbrel::video

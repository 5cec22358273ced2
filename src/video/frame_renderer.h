// The stages that blur one frame, with the planes that they keep from frame to frame.
#pragma once

#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"
#include "video/blur_weights.h"
#include "video/output.h"
#include "video/settings.h"
#include "video/work_image.h"

namespace nimbrel::video {

class FrameRenderer {
 public:
  explicit FrameRenderer(Size frameSize);

  // `dst` is like `frame` and may share its planes. It is not written before the last allocation.
  void Render(ParallelEngine* pool, const ImageRecord& frame, ConstView8 map,
              const FocusSpans& spans, int level, const RenderSettings& settings,
              const ImageRecord& dst);

  BlurWeights& weights() { return weights_; }

 private:
  // The frame's luma, in a place that writing `dst` does not reach.
  ConstView8 KeepLuma(const ImageRecord& frame, const ImageRecord& dst);

  BlurWeights weights_;
  Plane8 blurHalf_;
  WorkImage halfInput_;
  WorkImage quarterInput_;
  WorkImage quarterBlur_;
  WorkImage halfBlur_;
  Plane8 inputLuma_;
  OutputScratch output_;
};

}  // namespace nimbrel::video

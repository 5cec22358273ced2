#include "video/frame_renderer.h"

#include <algorithm>

#include "image/image_record.h"
#include "video/background.h"
#include "video/output.h"

namespace nimbrel::video {
namespace {

// The largest weight that still counts as in focus.
int SharpThreshold(const FocusSpans& spans) { return std::min(spans.maxBlur() / 8, 50); }

}  // namespace

FrameRenderer::FrameRenderer(Size frameSize)
    : blurHalf_(frameSize / 2),
      halfInput_(frameSize / 2),
      quarterInput_(frameSize / 4),
      quarterBlur_(frameSize / 4),
      halfBlur_(frameSize / 2) {}

void FrameRenderer::Render(ParallelEngine* pool, const ImageRecord& frame, ConstView8 map,
                           const FocusSpans& spans, int level, const RenderSettings& settings,
                           const ImageRecord& dst) {
  weights_.Compute(map, spans, level, settings, blurHalf_);
  VideoVizedar_DownscaleInput(pool, frame, halfInput_, quarterInput_);
  VideoVizedar_BlurBackground(pool, settings.filterMode, quarterInput_, quarterBlur_, halfBlur_);
  VideoVizedar_BlendHalf(pool, halfInput_, halfBlur_, blurHalf_, halfBlur_);
  const ConstView8 sharpLuma = KeepLuma(frame, dst);
  VideoVizedar_WriteOutput(pool, halfBlur_, dst, chromaScratch_);
  VideoVizedar_RestoreSharp(pool, sharpLuma, blurHalf_, SharpThreshold(spans), image::LumaOf(dst));
}

ConstView8 FrameRenderer::KeepLuma(const ImageRecord& frame, const ImageRecord& dst) {
  const ConstView8 luma = image::LumaOf(frame);
  if (frame.plane[0] != dst.plane[0]) return luma;
  inputLuma_.Resize(luma.size());
  Copy(luma, inputLuma_.view());
  return inputLuma_;
}

}  // namespace nimbrel::video

/*
 * Blurs a frame in two steps that each spread over the pool. The first derives the half-size sharp
 * and blurred images and the blur weights; the second mixes them into the destination. The planes
 * are members, so that frames of one size reuse them.
 */
#include "video/frame_renderer.h"

#include <algorithm>

#include "base/stages.h"
#include "image/image_record.h"
#include "video/background.h"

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
      halfBlur_(frameSize / 2),
      output_(frameSize / 2) {}

void FrameRenderer::Render(ParallelEngine* pool, const ImageRecord& frame, ConstView8 map,
                           const FocusSpans& spans, int level, const RenderSettings& settings,
                           const ImageRecord& dst) {
  BeginStage("weights and background");
  const auto blur = [&](Component component) {
    VideoVizedar_DownscaleInput(component, frame, halfInput_, quarterInput_);
    VideoVizedar_BlurBackground(component, settings.filterMode, quarterInput_, quarterBlur_,
                                halfBlur_);
  };

  // Waking the pool takes about as long as one stage, so each thread gets a whole chain of them.
  ConstView8 fullLuma;
  // The chains run at once and must write apart: one fills the luma of the work images, one the
  // weights, and one the chroma and fullLuma.
  ForTasks(pool, 3, [&](int chain) {
    if (chain == 0) return blur(Component::kLuma);
    if (chain == 1) return weights_.Compute(map, spans, level, settings, blurHalf_);
    blur(Component::kChroma);
    fullLuma = KeepLuma(frame, dst);
  });
  BeginStage("output");
  // A largest blur of 80 gives a sharp threshold of 10; from 400 up it stays at 50.
  VideoVizedar_WriteOutput(
      pool, {halfInput_, halfBlur_, blurHalf_, fullLuma, SharpThreshold(spans)}, dst, output_);
}

ConstView8 FrameRenderer::KeepLuma(const ImageRecord& frame, const ImageRecord& dst) {
  const ConstView8 luma = image::LumaOf(frame);
  // When both frames share the plane, the output would overwrite pixels that it still has to put
  // back sharp, so they are copied first.
  if (frame.plane[0] != dst.plane[0]) return luma;
  inputLuma_.Resize(luma.size());
  Copy(luma, inputLuma_.view());
  return inputLuma_;
}

}  // namespace nimbrel::video

// The frame driver of the video engine.
#include "stereo/imaging/frame_shift.h"
#include "stereo/imaging/resample.h"
#include "stereo/matcher/frame_steps.h"
#include "stereo/matcher/warps.h"

namespace nimbrel::stereo {
namespace {

// The faster the camera moves, the less an old result is worth.
constexpr float kBlendWeightPerPixel = 0.08f;
constexpr float kLeastBlendWeight = 0.2f;
constexpr float kMostBlendWeight = 0.9f;

Motion TrackAtHalfSize(DepthPipeline& pipeline, Shift before) {
  // Nothing is known of the motion since a result of the previous frame, so it is expected to go on
  // as before.
  const Shift known = pipeline.shift - pipeline.resultShift;
  const Shift start = {known.x != 0 ? known.x : before.x, known.y != 0 ? known.y : before.y};

  auto& [result, current, disparity] = pipeline.halves;
  if (!pipeline.resultHalved) {
    Resize_Bilinear(pipeline.resultGray, result);
    Resize_Bilinear(pipeline.resultDisparity, disparity);
    pipeline.resultHalved = true;
  }
  Resize_Bilinear(pipeline.currentGray, current);
  const Shift shift = FrameShift_Track(result, current, disparity, start / 2) * 2;
  return {shift,
          std::clamp(shift.reach() * kBlendWeightPerPixel, kLeastBlendWeight, kMostBlendWeight)};
}

}  // namespace

MatchStatus StereoMatch_Process(StereoMatchContext* context, const ImageRecord* main,
                                const ImageRecord* aux, uint32_t flags) noexcept {
  return DriveFrame(context, main, aux, [flags](StereoMatchContext& matcher, FramePair frames) {
    NIMBREL_RETURN_IF_ERROR(EnsureRectified(matcher, frames, flags));
    DepthTask* const task = matcher.depthTasks[matcher.engineChoice].get();
    const DepthStep step = AdvanceDepth(matcher, frames, task, TrackAtHalfSize);
    if (step.hasDisparity && (flags & kSkipWarp) == 0) StereoMatch_WarpImage(matcher);
    return step.status;
  });
}

}  // namespace nimbrel::stereo

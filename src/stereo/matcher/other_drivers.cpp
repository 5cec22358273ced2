/*
 * Drives a matcher with the software depth task, whatever engineChoice says. The two frame drivers
 * run inside DriveFrame, which blanks the disparity first, and share AdvanceDepth; they differ in
 * who rectifies and in how the disparity reaches the output image. The other functions work
 * directly on the job's result. As a running task writes there, each of them calls
 * FinishPendingTask before touching it.
 */
#include "stereo/matcher/other_drivers.h"

#include "stereo/estimator/depth_map_estimator.h"
#include "stereo/imaging/frame_prep.h"
#include "stereo/imaging/frame_shift.h"
#include "stereo/matcher/frame_steps.h"
#include "stereo/matcher/warps.h"
#include "stereo/pair_texture.h"
#include "stereo/refine/domain_transform.h"

namespace nimbrel::stereo {
namespace {

constexpr SmoothSettings kSmoothing = {.iterations = 2, .sigmaSpatial = 60, .sigmaRange = 30};

// Below 1.25 pixels of motion the weight is 0.2; from there it is 0.08 per pixel, up to 0.9. It
// does not rise steadily: 1 pixel gives 0.2, 2 pixels give 0.16 and 20 give 0.9.
float BlendWeightAfter(Shift motion) {
  constexpr float kPerPixel = 0.08f, kStillBelow = 0.1f, kWhenStill = 0.2f, kMost = 0.9f;
  const float weight = motion.reach() * kPerPixel;
  return weight < kStillBelow ? kWhenStill : std::min(weight, kMost);
}

// The search starts from the shift already known since the result's frame. That is zero when the
// result just taken belongs to the previous frame.
Motion TrackAtFullSize(DepthPipeline& pipeline, Shift /*before*/) {
  const Shift shift =
      FrameShift_Track(pipeline.resultGray, pipeline.currentGray, pipeline.resultDisparity,
                       pipeline.shift - pipeline.resultShift);
  return {shift, BlendWeightAfter(shift)};
}

DepthStep AdvanceInSoftware(StereoMatchContext& context, FramePair frames) {
  return AdvanceDepth(context, frames, context.depthTasks[kSoftwareEngine].get(), TrackAtFullSize);
}

// Rows are not aligned with those of dst: a 4 by 2 source fills just the first row of an 8 by 4
// destination. dst must have at least as many pixels as src; those beyond the copy keep their
// values.
void CopyPacked(const Plane8& src, Plane8& dst) {
  std::ranges::copy(src.pixels(), dst.pixels().begin());
}

}  // namespace

MatchStatus StereoMatch_ProcessSoftware(StereoMatchContext* context, const ImageRecord* main,
                                        const ImageRecord* aux, uint32_t flags) noexcept {
  return DriveFrame(context, main, aux, [flags](StereoMatchContext& matcher, FramePair frames) {
    NIMBREL_RETURN_IF_ERROR(EnsureRectified(matcher, frames, flags));
    const DepthStep step = AdvanceInSoftware(matcher, frames);
    if (step.hasDisparity) CopyPacked(matcher.pipeline.shiftedDisparity, matcher.disparityImage);
    return step.status;
  });
}

MatchStatus StereoMatch_ProcessStaged(StereoMatchContext* context, const ImageRecord* main,
                                      const ImageRecord* aux, uint32_t flags) noexcept {
  return DriveFrame(context, main, aux, [flags](StereoMatchContext& matcher, FramePair frames) {
    if (matcher.job.rectifyPending) {
      // The working gray pictures are what a rectification is estimated from, so they are filled
      // before the caller is asked for one. The pipeline has not advanced, so the same frames can
      // be passed again.
      SampleWorkingPair(matcher, frames);
      return MatchStatus::kNeedsRectification;
    }
    const DepthStep step = AdvanceInSoftware(matcher, frames);
    if (step.hasDisparity && (flags & kSkipWarp) == 0) StereoMatch_WarpImage(matcher);
    return step.status;
  });
}

Status DepthMapEstimator_RunSync(StereoMatchContext& context, const ImageRecord& main,
                                 const ImageRecord& aux) noexcept {
  if (!CanSampleFrame(main) || !CanSampleFrame(aux)) return Status::kInvalidArgument;
  FinishPendingTask(context);
  return CatchAll([&] {
    DepthJob& job = context.job;
    Plane8 left(job.size()), right(job.size());
    // Put together before the frames are sampled, so that CanEstimate can refuse early. The motion
    // is zero, while the blend weight is whatever the job last held.
    const EstimatorInput input = {.left = left,
                                  .right = right,
                                  .guide = job.guide(),
                                  .mode = context.mode,
                                  .degree = context.degree,
                                  .range = context.rectification.range,
                                  .motion = {},
                                  .blendWeight = job.blendWeight};
    // Null when the slot is empty or holds another kind of task; both end in kBadState.
    auto* const estimator =
        dynamic_cast<DepthMapEstimator*>(context.depthTasks[kSoftwareEngine].get());
    if (estimator == nullptr || !DepthMapEstimator::CanEstimate(input)) return Status::kBadState;

    StereoPrep_RemapGray(main, context.left.rectMaps, left);
    StereoPrep_RemapGray(aux, context.right.rectMaps, right);
    LevelLikeMain(left, right, right);  // As the task's own pair is.
    estimator->Estimate(input, kDefaultHeap, job.taskDisparity);
    return Status::kOk;
  });
}

void DepthMapEstimator_Publish(StereoMatchContext& context) {
  FinishPendingTask(context);
  context.disparityImage.Fill(0);
  CopyPacked(context.job.taskDisparity, context.disparityImage);
}

void StereoMatch_SmoothAndWarp(StereoMatchContext& context) {
  FinishPendingTask(context);
  // Changes the job's plane in place. The pipeline's shifted disparity is a separate plane and
  // stays unsmoothed until a later frame takes this result.
  DisparitySmooth(context.job.taskDisparity, kSmoothing);
  StereoMatch_WarpImage(context);
}

}  // namespace nimbrel::stereo

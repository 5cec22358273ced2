#include "stereo/matcher/frame_steps.h"

#include "stereo/imaging/frame_prep.h"
#include "stereo/imaging/frame_shift.h"
#include "stereo/matcher/rectification_update.h"
#include "stereo/matcher/warps.h"
#include "stereo/pair_texture.h"

namespace nimbrel::stereo {
namespace {

constexpr float kLargestShift = 100;  // Matching pixels. Beyond it an old result says nothing.

// How many matching pixels make one of the search range. A video keeps its range in working
// pixels; the detailed mode's range is scaled to matching pixels when it is estimated.
float RangeScale(const StereoMatchContext& context) {
  if (context.mode != Mode::kVideo) return 1;
  return IsQuarterTurn(context.degree) ? context.rectScale.y : context.rectScale.x;
}

// Everything the task will read is copied into the job here, while no task runs.
void PrepareJob(StereoMatchContext& context, FramePair frames) {
  FinishPendingTask(context);
  DepthPipeline& pipeline = context.pipeline;
  DepthJob& job = context.job;

  StereoMatch_SetupRectRecords(context);
  StereoPrep_RemapGuide(frames.main, context.left.rectMaps, job.leftRect);
  StereoPrep_RemapGray(frames.aux, context.right.rectMaps, job.rightGray);
  Copy(pipeline.currentGray, job.leftGray.view());
  // The depth search compares levels, which cameras of unlike gains do not share.
  LevelLikeMain(job.leftGray, job.rightGray, job.rightGray);
  job.mode = context.mode;
  job.degree = context.degree;
  job.range = context.rectification.range;
  job.rangeScale = RangeScale(context);
  job.motion = pipeline.shift - pipeline.resultShift;
  job.faces = context.faces;
  job.frameSize = image::SizeOf(frames.main);
}

// False when the pool refuses; the pipeline then still describes the previous task.
bool Submit(StereoMatchContext& context, DepthTask* task) {
  if (task == nullptr) return false;
  DepthPipeline& pipeline = context.pipeline;
  const bool wasDone = pipeline.taskDone.exchange(false);
  const int32_t id = ParallelEngine_Submit(context.pool.get(), [&context, task] {
    // A task that fails has left the previous result in place. One that ran short is reported
    // until a later task ends without running short.
    const Status status =
        CatchAll([&] { return task->Run(context.job) ? Status::kOk : Status::kFailed; });
    context.job.starved = status == Status::kNoMemory;
    context.pipeline.taskDone = true;
  });
  if (id < 0) {
    pipeline.taskDone = wasDone;
    return false;
  }
  pipeline.pendingTask = id;
  pipeline.taskShift = pipeline.shift;
  std::ranges::transform(context.job.leftRect.pixels(), pipeline.taskGray.pixels().begin(),
                         [](const Triple8& pixel) { return pixel[0]; });
  return true;
}

DepthStep AdvanceFirstFrame(StereoMatchContext& context, FramePair frames, DepthTask* task) {
  PrepareJob(context, frames);
  if (!Submit(context, task)) return {MatchStatus::kNoResources, false};
  FinishPendingTask(context);
  if (context.job.starved) return {MatchStatus::kNoResources, false};
  if (context.job.rejected) return {MatchStatus::kCovered, false};
  Copy(context.job.taskDisparity, context.pipeline.shiftedDisparity.view());
  context.pipeline.firstFrame = false;
  return {MatchStatus::kOk, true};
}

void TakeResult(const DepthJob& job, DepthPipeline& pipeline) {
  Copy(job.taskDisparity, pipeline.resultDisparity.view());
  Copy(pipeline.taskGray, pipeline.resultGray.view());
  pipeline.resultShift = pipeline.taskShift;
  pipeline.resultHalved = false;
}

DepthStep AdvanceLaterFrame(StereoMatchContext& context, FramePair frames, DepthTask* task,
                            MotionTracker track) {
  DepthPipeline& pipeline = context.pipeline;
  // Each is read once: a task that ends from here on is seen by the next frame.
  const bool taskDone = pipeline.taskDone;
  const bool rejected = context.job.rejected;
  const bool starved = context.job.starved;

  const Shift before = pipeline.shift - pipeline.resultShift;
  if (taskDone && !rejected && !starved) TakeResult(context.job, pipeline);
  const Motion motion = track(pipeline, before);
  pipeline.shift = pipeline.resultShift + motion.sinceResult;
  context.job.blendWeight = motion.blendWeight;
  if (motion.sinceResult.reach() < kLargestShift) {
    ShiftPicture(pipeline.resultDisparity, motion.sinceResult, pipeline.shiftedDisparity);
  }

  if (taskDone) {
    PrepareJob(context, frames);
    if (!Submit(context, task)) return {MatchStatus::kNoResources, false};
  }
  if (starved) return {MatchStatus::kNoResources, true};
  return {rejected ? MatchStatus::kCovered : MatchStatus::kOk, true};
}

}  // namespace

MatchStatus DriveFrame(StereoMatchContext* context, const ImageRecord* main, const ImageRecord* aux,
                       FunctionRef<MatchStatus(StereoMatchContext&, FramePair)> steps) noexcept {
  if (context == nullptr || main == nullptr || aux == nullptr || main->format != aux->format ||
      !CanSampleFrame(*main) || !CanSampleFrame(*aux)) {
    return MatchStatus::kInvalidFrames;
  }
  const bool rgb = image::IsOneOf(main->format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24});
  for (CameraState* camera : {&context->left, &context->right}) {
    camera->UseColourFormat(rgb ? main->format : uint32_t{TD_COLOR_FMT_YUV444_PACKED});
  }
  FillBlank(context->disparityImage);
  context->pipeline.shiftedDisparity.Fill(kBlankDisparity);

  // Lack of memory may also come as an OpenCV exception; nothing may leave a noexcept driver.
  try {
    return steps(*context, {*main, *aux});
  } catch (...) {
    return MatchStatus::kNoResources;
  }
}

void SampleWorkingPair(StereoMatchContext& context, FramePair frames) {
  StereoPrep_RemapGray(frames.main, context.left.maps, context.left.workGray);
  StereoPrep_RemapGray(frames.aux, context.right.maps, context.right.workGray);
}

MatchStatus EnsureRectified(StereoMatchContext& context, FramePair frames, uint32_t flags) {
  const bool estimate = context.job.rectifyPending;
  if (estimate) SampleWorkingPair(context, frames);
  if (StereoMatch_UpdateRectification(context, estimate, flags)) return MatchStatus::kOk;

  if (!estimate) SampleWorkingPair(context, frames);
  const PairTexture texture = JudgePairTexture(context.left.workGray, context.right.workGray);
  return texture == PairTexture::kCovered ? MatchStatus::kCovered : MatchStatus::kNotRectified;
}

DepthStep AdvanceDepth(StereoMatchContext& context, FramePair frames, DepthTask* task,
                       MotionTracker track) {
  StereoPrep_RemapGray(frames.main, context.left.rectMaps, context.pipeline.currentGray);
  return context.pipeline.firstFrame ? AdvanceFirstFrame(context, frames, task)
                                     : AdvanceLaterFrame(context, frames, task, track);
}

}  // namespace nimbrel::stereo

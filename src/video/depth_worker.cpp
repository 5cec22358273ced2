/*
 * Passes frame pairs to a pool thread and brings depth maps back without blocking the caller.
 * Submit copies the pair and starts a task, which fills back_ and raises taskIdle_ last; Reap then
 * retires the task, and TakeMap swaps the map out. Apart from that atomic flag no member is
 * locked, so this order of calls is what keeps the two threads apart.
 */
#include "video/depth_worker.h"

#include <new>
#include <utility>

#include "stereo/matcher/range_probe.h"

namespace nimbrel::video {
namespace {

using image::SizeOf;

image::Image VideoVizedar_AllocImage(Size size, uint32_t format) {
  image::Image frame;
  if (Image_Alloc(size, format, frame) != Status::kOk) throw std::bad_alloc();
  return frame;
}

Status StatusOf(stereo::MatchStatus status) {
  switch (status) {
    case stereo::MatchStatus::kOk:
      return Status::kOk;
    case stereo::MatchStatus::kNotRectified:
      return Status::kNotRectified;
    case stereo::MatchStatus::kCovered:
      return Status::kCovered;
    case stereo::MatchStatus::kNoResources:
      return Status::kNoResources;
    default:
      return Status::kFailed;
  }
}

}  // namespace

DepthWorker::DepthWorker(ParallelEngine* pool, stereo::MatcherPtr matcher, const ImageRecord& main,
                         Size auxSize)
    : pool_(pool),
      matcher_(std::move(matcher)),
      mainCopy_(VideoVizedar_AllocImage(SizeOf(main), main.format)),
      auxCopy_(VideoVizedar_AllocImage(auxSize, main.format)) {}

// The task captures `this`, so no member may go away before it has ended.
DepthWorker::~DepthWorker() { ParallelEngine_Wait(pool_, pendingTask_); }

bool DepthWorker::Accepts(const ImageRecord& main, const ImageRecord* aux) const {
  // The auxiliary format is not compared, since Submit copies nothing but that frame's luma.
  return image::SameShape(main, mainCopy_.record) &&
         (aux == nullptr || SizeOf(*aux) == SizeOf(auxCopy_.record));
}

void DepthWorker::Submit(const ImageRecord& main, const ImageRecord& aux, const FaceList& faces) {
  image::CopyPlanes(main, mainCopy_.record);
  Copy(image::LumaOf(aux), image::LumaOf(auxCopy_.record));
  faces_ = faces;

  // Cleared before the task exists. A quick task could end before Submit returns, and clearing the
  // flag afterwards would hide that from Reap for good.
  taskIdle_ = false;
  pendingTask_ = ParallelEngine_Submit(pool_, [this] {
    taskResult_ = CatchAll([this] { return VideoVizedar_DisparityTask(); });
    // Whatever the worker runs short of, the application learns of it in one way.
    if (taskResult_ == Status::kNoMemory) taskResult_ = Status::kNoResources;
    // Also withdraws an older map that nobody took if this task fails, because back_ may have been
    // partly overwritten.
    backReady_ = taskResult_ == Status::kOk;
    taskIdle_ = true;
  });
}

void DepthWorker::Reap() {
  // The flag goes up inside the task, so the pool may still be finishing it; this wait covers just
  // that remainder.
  if (pending() && taskIdle_) ParallelEngine_Wait(pool_, std::exchange(pendingTask_, -1));
}

void DepthWorker::TakeMap(DepthMap& front) {
  // The caller's old map moves into back_, where the next task reuses it. Clearing the flag keeps
  // a second call from swapping the old map back.
  if (std::exchange(backReady_, false)) std::swap(front, back_);
}

Status DepthWorker::VideoVizedar_DisparityTask() {
  stereo::StereoMatchContext& matcher = *matcher_;
  // Set by ResetMatcher or by the probe of an earlier task. The counts restart too, as they
  // describe the search being dropped.
  if (std::exchange(resetDue_, false)) {
    StereoMatch_Reset(matcher);
    pairsSinceProbe_ = staleProbes_ = 0;
  }
  StereoMatch_SetFaces(matcher, faces_);
  NIMBREL_RETURN_IF_ERROR(
      StatusOf(StereoMatch_Process(&matcher, &mainCopy_.record, &auxCopy_.record)));

  // Both ends are included: -8 to 55 makes 64 disparities.
  const int count = StereoMatch_GetDisparityMax(matcher) - StereoMatch_GetDisparityMin(matcher) + 1;
  AdoptDisparity(StereoMatch_GetDisparityImage(matcher), count, back_);
  back_.spreadOk = StereoMatch_GetDisparityStats(matcher);
  ProbeRangeIfDue();
  return Status::kOk;
}

void DepthWorker::ProbeRangeIfDue() {
  // After a reset the looks fall on successful pairs 3, 6 and so on. If both of these find the
  // search stale, pair 6 requests the reset and the next task carries it out.
  if (++pairsSinceProbe_ < kPairsBetweenProbes) return;
  pairsSinceProbe_ = 0;
  // Stays unknown if the probe runs out of memory, which breaks a run of stale looks like any
  // other verdict.
  stereo::RangeVerdict verdict = stereo::RangeVerdict::kUnknown;
  try {
    verdict = StereoMatch_ProbeRange(*matcher_, mainCopy_.record, auxCopy_.record);
  } catch (const std::bad_alloc&) {
    // The map of this pair is made; only the look ahead is lost.
  }
  // One look may miss what the next one sees, so two in a row must agree.
  staleProbes_ = verdict == stereo::RangeVerdict::kStale ? staleProbes_ + 1 : 0;
  if (staleProbes_ >= kStaleProbesNeeded) resetDue_ = true;
}

}  // namespace nimbrel::video

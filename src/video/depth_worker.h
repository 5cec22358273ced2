// Runs the stereo matcher on a thread of its own, on one frame pair at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/face_list.h"
#include "base/status.h"
#include "image/image_record.h"
#include "parallel/parallel_engine.h"
#include "stereo/matcher/stereo_match.h"
#include "video/depth_map.h"

namespace nimbrel::video {

// A task is pending from Submit until Reap has seen it end. For that long everything here but
// `taskIdle_` is the task's, and the caller may only call pending() and Reap().
class DepthWorker {
 public:
  // `pool` has one thread and outlives the worker.
  DepthWorker(ParallelEngine* pool, stereo::MatcherPtr matcher, const ImageRecord& main,
              Size auxSize);
  DepthWorker(const DepthWorker&) = delete;
  DepthWorker& operator=(const DepthWorker&) = delete;

  // Waits for a pending task.
  ~DepthWorker();

  // Whether these are frames like the ones that the worker was made for. Allowed at any time.
  bool Accepts(const ImageRecord& main, const ImageRecord* aux) const;

  // Copies the pair and starts on it. If the pool refuses, nothing is pending.
  void Submit(const ImageRecord& main, const ImageRecord& aux, const FaceList& faces);

  bool pending() const { return pendingTask_ >= 0; }

  // Collects the pending task if it has ended, without waiting for it.
  void Reap();

  // Makes the matcher forget its past. A reset may have to wait for the matcher's own thread, so
  // it is left to the next task.
  void ResetMatcher() { resetDue_ = true; }

  // Of the last task.
  Status result() const { return taskResult_; }

  // Exchanges `front` for the last task's map, if it made one that has not been taken or dropped.
  void TakeMap(DepthMap& front);
  void DropMap() { backReady_ = false; }

  // For tests that look at how the matcher was set up. Its sampling maps are made with it and only
  // read by the tasks; the rest changes while a task is pending.
  const stereo::StereoMatchContext& matcher() const { return *matcher_; }

 private:
  Status VideoVizedar_DisparityTask();
  // Now and then estimates the search range afresh from the pair, and asks for a fresh start of
  // the matcher when what the pair shows has moved out of the search that it uses. A still scene
  // keeps its search, so that its picture does not step; a subject who comes nearer than the
  // search reaches, or a phone turned to another scene, is followed within about half a second.
  void ProbeRangeIfDue();

  // A look is a feature match of the working pair: a few milliseconds on the worker thread.
  static constexpr int kPairsBetweenProbes = 3;
  static constexpr int kStaleProbesNeeded = 2;

  ParallelEngine* const pool_;
  const stereo::MatcherPtr matcher_;
  const image::Image mainCopy_;
  const image::Image auxCopy_;  // In the main frame's format, as the matcher demands; luma only.
  FaceList faces_;
  bool resetDue_ = false;
  int pairsSinceProbe_ = 0;  // Since the last look or the last fresh start.
  int staleProbes_ = 0;      // Looks in a row that found the search stale.

  int32_t pendingTask_ = -1;
  std::atomic<bool> taskIdle_ = true;

  Status taskResult_ = Status::kOk;
  DepthMap back_;
  bool backReady_ = false;
};

}  // namespace nimbrel::video

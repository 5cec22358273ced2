// The steps from which a frame driver is put together, in the order in which it takes them.
#pragma once

#include <cstdint>

#include "base/function_ref.h"
#include "stereo/matcher/context.h"

namespace nimbrel::stereo {

struct FramePair {
  const ImageRecord& main;
  const ImageRecord& aux;
};

// Checks a driver's arguments, notes the frames' format and blanks the disparity. Then gives the
// status of `steps`, or kNoResources when they throw.
MatchStatus DriveFrame(StereoMatchContext* context, const ImageRecord* main, const ImageRecord* aux,
                       FunctionRef<MatchStatus(StereoMatchContext&, FramePair)> steps) noexcept;

// Fills the working gray pictures of both cameras.
void SampleWorkingPair(StereoMatchContext& context, FramePair frames);

// Brings the rectification up to date, or says what the pictures suggest is in the way.
MatchStatus EnsureRectified(StereoMatchContext& context, FramePair frames, uint32_t flags);

struct Motion {
  Shift sinceResult;  // From the frame whose result was taken last to the current one.
  float blendWeight;
};

// Measures the motion from the pipeline's pictures. `before` is what it gave for the previous
// frame, possibly against an older result.
using MotionTracker = Motion (*)(DepthPipeline& pipeline, Shift before);

struct DepthStep {
  MatchStatus status;
  bool hasDisparity;  // Whether the shifted disparity was written; it can be despite kCovered.
};

// A first frame waits for `task`. A later one takes a finished result, moves the latest result onto
// itself, and submits `task` again unless it is still running.
DepthStep AdvanceDepth(StereoMatchContext& context, FramePair frames, DepthTask* task,
                       MotionTracker track);

}  // namespace nimbrel::stereo

// The two counters that the video family keeps over a run of frames.
#pragma once

#include <algorithm>

#include "base/status.h"

namespace nimbrel::interface {

// Says on which frames the matcher starts afresh.
class UpdatePacer {
 public:
  // Call once for each frame. `depthRuns` is the request's depthHold word.
  bool UpdateDue(bool depthRuns) {
    const bool settling = frameCount_ == kFirstSettlingFrame || frameCount_ == kLastSettlingFrame;
    frameCount_ = std::min(frameCount_, kLastSettlingFrame) + 1;

    const bool due = settling || (depthRuns ? !depthRan_ : heldFrames_ >= kUpdateInterval);
    depthRan_ = depthRuns;
    heldFrames_ = due ? 0 : heldFrames_ + !depthRuns;
    return due;
  }

 private:
  // After one and two seconds, when the cameras' exposure and focus have settled.
  static constexpr int kFirstSettlingFrame = 29;
  static constexpr int kLastSettlingFrame = 59;
  static constexpr int kUpdateInterval = 20;

  int frameCount_ = 0;  // Stops counting once it no longer matters.
  int heldFrames_ = 0;  // Since the last update.
  bool depthRan_ = false;
};

// Keeps the blur from switching on and off: success turns to failure, or back, only when more than
// kStreakNeeded frames in a row agree.
class StatusSmoother {
 public:
  Status Report(Status status) {
    const bool ok = status == Status::kOk;
    if (ok != streakIsOk_) streak_ = 0;
    streakIsOk_ = ok;
    if (streak_ < kStreakNeeded) {
      ++streak_;
    } else {
      reported_ = status;
    }
    return reported_;
  }

 private:
  static constexpr int kStreakNeeded = 12;

  Status reported_ = Status::kOk;
  bool streakIsOk_ = true;
  int streak_ = 0;
};

}  // namespace nimbrel::interface

// What the exported functions for preview and video keep between calls.
#pragma once

#include <memory>

#include "base/shapes.h"
#include "geometry/calibration.h"
#include "interface/frame_pacing.h"
#include "korvane_nimbrel_front.h"
#include "video/video_engine.h"

struct PxbkHandle : nimbrel::OnPlatformHeap {
  std::unique_ptr<nimbrel::video::VideoVizedarEngine> engine;
  nimbrel::geometry::CalibrationBlock calibration{};
  bool calibrationValid = false;
  CameraImageInfo cameraInfo{};
  nimbrel::Rect focusRect;  // Empty when there is none.
  bool blurRatioFlag = false;
  nimbrel::interface::UpdatePacer pacer;
  nimbrel::interface::StatusSmoother smoother;
};

// Everything a stereo matcher keeps. Only the files of this folder look inside.
//
// Three sizes are in play: that of the frames; the working size, a whole fraction of the main
// frame's, at which the rectification is estimated and the result is handed out; and the matching
// size, no larger, at which depth is computed.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "geometry/rectify_maps.h"
#include "parallel/parallel_engine.h"
#include "stereo/depth_task.h"
#include "stereo/matcher/stereo_match.h"
#include "stereo/rectify/rectify_pair.h"

namespace nimbrel::stereo {

inline constexpr int32_t kNoTask = -1;
inline constexpr uint8_t kBlankDisparity = 200;

enum EngineChoice { kSoftwareEngine = 0, kHardwareEngine = 1 };

// What is kept for each of the two cameras.
struct CameraState {
  Size frameSize;
  LensDistortion distortion{};
  geometry::RemapTable maps;      // Working size: positions in the frame.
  geometry::RemapTable rectMaps;  // Matching size: the same after rectification.
  Plane8 workGray;  // Working size: the frame, sampled only to be rectified or judged.
  // Working size. No driver fills it, so it is made by the first reader, through colour().
  Plane<Triple8> workColour;
  ImageRecord workImage{};  // Describes workColour; until that is made, only its format counts.

  void UseColourFormat(uint32_t format) { workImage = image::RecordOf(format, workColour.view()); }

  // The colour picture, black when it is first made.
  Plane<Triple8>& colour() {
    if (workColour.empty()) {
      workColour = Plane<Triple8>::Filled(maps.x.size(), {});
      UseColourFormat(workImage.format);
    }
    return workColour;
  }
};

// The depth that trails the camera. Planes have the matching size; shifts are in its pixels and
// count from the first frame.
struct DepthPipeline {
  bool firstFrame = true;

  // The current frame, and the latest result moved onto it.
  Plane8 currentGray;
  Plane8 shiftedDisparity;
  Shift shift;

  // The frame that was handed to the task. `taskDone` is the task's last write, and hands the job
  // back to the driver.
  Plane8 taskGray;
  Shift taskShift;
  int32_t pendingTask = kNoTask;
  std::atomic<bool> taskDone = false;

  // The frame whose result was taken last.
  Plane8 resultGray;
  Plane8 resultDisparity;
  Shift resultShift;

  // Scratch of the shift estimate: the result's gray, the current gray and the result's disparity,
  // at half size. The result's two hold until `resultHalved` is cleared, when a result is taken.
  std::array<Plane8, 3> halves;
  bool resultHalved = false;
};

// Copies of the disparity image, for StereoMatch_GetDisparityData.
struct DisparityOut {
  Plane8 plane8;
  Plane<uint16_t> plane16;

  Size size() const { return plane8.size(); }
};

struct StereoMatchContext : OnPlatformHeap {
  Mode mode = Mode::kVideo;
  int degree = 0;
  bool halfScale = false;
  bool distortionEnabled = false;
  geometry::RectifyCalib cameraParams{};
  FaceList faces;

  CameraState left;   // The main camera.
  CameraState right;  // The auxiliary one.
  Size workSize;
  Size rectSize;    // The matching size.
  Scale rectScale;  // The matching size over the working size.

  // Once composed with the maps, the homographies lead from working to matching positions and the
  // range is the one to search.
  Rectification rectification;
  RectifyHistory history;
  int auxShiftRows = 0;

  DepthPipeline pipeline;
  DepthJob job;
  // The counterpart of the job's guide, made by StereoMatch_WarpImagesToRect; no depth task needs
  // it.
  Plane<Triple8> rightRect;
  Plane8 disparityImage;      // Working size.
  DisparityOut disparityOut;  // Made by StereoMatch_GetDisparityData.

  EngineChoice engineChoice = kHardwareEngine;
  std::array<std::unique_ptr<DepthTask>, 2> depthTasks;  // By EngineChoice.
  PoolPtr pool;
};

// The working size for a main frame.
Size WorkingSize(Size mainSize, Mode mode);

// Waits for the submitted task, if there is one. The job then belongs to the caller.
void FinishPendingTask(StereoMatchContext& context) noexcept;

// Every pixel kBlankDisparity, except for two zeros at the start.
void FillBlank(View8 disparity);

}  // namespace nimbrel::stereo

// The video refocus engine. It renders each frame at once, with the newest depth map that its
// worker has finished, and hands the worker the next pair when it is free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/buffer.h"
#include "base/face_list.h"
#include "base/status.h"
#include "geometry/calibration.h"
#include "korvane_nimbrel_front.h"
#include "parallel/parallel_engine.h"
#include "video/depth_map.h"
#include "video/depth_worker.h"
#include "video/frame_renderer.h"
#include "video/settings.h"

namespace nimbrel::video {

inline constexpr Point kNoFocusPoint = {-1, -1};

struct VideoVizedarParam {
  Point focus = kNoFocusPoint;  // Without one inside the frame, the settings' rectangle counts.
  int blurLevel = 100;          // 0 to 100.
  uint64_t depthUpdate = 1;     // 0 holds the map. Going from 0 to 1 resets the matcher.
};

// All that depends on the frames' sizes. The first pair makes it.
struct VideoStream : OnPlatformHeap {
  VideoStream(ParallelEngine* depthPool, stereo::MatcherPtr matcher, const ImageRecord& main,
              Size auxSize)
      : worker(depthPool, std::move(matcher), main, auxSize), renderer(image::SizeOf(main)) {}

  DepthWorker worker;
  FrameRenderer renderer;
  DepthMap front;                   // The map that frames are rendered with.
  Status depthState = Status::kOk;  // The result of the last task that a frame has looked at.
  uint64_t prevDepthUpdate = 0;
};

struct VideoVizedarEngine : OnPlatformHeap {
  // These three reach the matcher when it is made; changing them later has no effect.
  std::optional<geometry::CalibrationBlock> calibration;
  std::optional<geometry::StereoCameraInfo> cameraInfo;
  int degreeCode = 3;

  RenderSettings settings;
  FaceList faces;  // In pixels of the main frame.
  bool updateRequested = false;

  PoolPtr depthPool;
  PoolPtr renderPool;
  std::unique_ptr<VideoStream> stream;  // Last, so that its task ends before the pools do.
};

// Null when memory or threads cannot be had.
std::unique_ptr<VideoVizedarEngine> VideoVizedar_Create() noexcept;

// Waits for the depth that is still being computed.
inline void VideoVizedar_Destroy(std::unique_ptr<VideoVizedarEngine>& engine) { engine.reset(); }

VersionRecord VideoVizedar_GetVersion();

constexpr VideoVizedarParam VideoVizedar_GetDefaultParam() { return {}; }

inline void VideoVizedar_SetCaliData(VideoVizedarEngine& engine,
                                     const geometry::CalibrationBlock& block) {
  engine.calibration = block;
}
inline void VideoVizedar_SetCameraInfo(VideoVizedarEngine& engine,
                                       const geometry::StereoCameraInfo& info) {
  engine.cameraInfo = info;
}
inline void VideoVizedar_SetImageDegree(VideoVizedarEngine& engine, int degreeCode) {
  engine.degreeCode = degreeCode;
}
inline void VideoVizedar_SetFaces(VideoVizedarEngine& engine, const FaceList& faces) {
  engine.faces = faces;
}

// Resets the matcher on the next frame that finds no task pending.
inline void VideoVizedar_RequestUpdate(VideoVizedarEngine& engine) {
  engine.updateRequested = true;
}

// Whether VideoVizedar_Process can take these frames: well formed, of a format it knows, `dst` like
// `main`, and all like the first ones. `aux` may be null.
bool AcceptsFrames(const VideoVizedarEngine& engine, const ImageRecord& main,
                   const ImageRecord* aux, const ImageRecord& dst);

// Renders `main` into `dst`, or copies it when there is no map, no focus or nothing to blur, and
// returns the state of the depth. Nothing is written when it gives kInvalidArgument for frames that
// it does not accept, kBadState for a first frame without `aux`, or kNoMemory for its own planes.
Status VideoVizedar_Process(VideoVizedarEngine& engine, const ImageRecord& main,
                            const ImageRecord* aux, const ImageRecord& dst,
                            VideoVizedarParam request) noexcept;

}  // namespace nimbrel::video

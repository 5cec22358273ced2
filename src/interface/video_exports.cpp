// The exported functions for preview and video.
#include <algorithm>
#include <memory>
#include <span>

#include "base/numeric.h"
#include "interface/cali_blob.h"
#include "interface/export.h"
#include "interface/frame_pacing.h"
#include "interface/video_handle.h"
#include "korvane_nimbrel_front.h"
#include "video/video_engine.h"

namespace nimbrel::interface {
namespace {

using image::SizeOf;

constexpr Size kBoostedSize = {1920, 1080};
constexpr float kLevelBoost = 1.1f;
constexpr double kLevelScale = 0.8;
constexpr int kHighestLevel = 100;

// The look that this family gives every frame.
Status Tune(video::RenderSettings& settings) {
  // Runs once, from ZEB_PXBK_Init_Front. The first value that the engine refuses ends the tuning
  // and makes Init fail, so an application never holds a handle that is tuned by half.
  NIMBREL_RETURN_IF_ERROR(VideoVizedar_SetGamma(settings, 1));
  NIMBREL_RETURN_IF_ERROR(VideoVizedar_SetLutFactors(settings, 0.4f, 0.2f));
  NIMBREL_RETURN_IF_ERROR(VideoVizedar_SetTemporalWeight(settings, 0.6f));
  NIMBREL_RETURN_IF_ERROR(VideoVizedar_SetSmoothRadius(settings, 3));
  NIMBREL_RETURN_IF_ERROR(VideoVizedar_SetStrength(settings, 35));
  NIMBREL_RETURN_IF_ERROR(VideoVizedar_SetFilterMode(settings, 2));
  VideoVizedar_SetEdgeWidth(settings, 12);
  VideoVizedar_SetBlurGain(settings, 9);
  return Status::kOk;
}

// The far edges count as inside.
bool OnFrame(Point point, Size frame) {
  // On a 1920 x 1080 frame (1920, 1080) passes and (1921, 0) does not. Boxes need this, since
  // their right and bottom may equal the frame's size.
  return point.x >= 0 && point.x <= frame.width && point.y >= 0 && point.y <= frame.height;
}

// A focus rectangle that lies wholly in the frame wins over the request's point. It travels
// through the engine's settings, not through the return value, so this has to run before
// VideoVizedar_Process.
Point ChooseFocus(PxbkHandle& handle, const BokehRequest& request, Size frame) {
  const Rect& rect = handle.focusRect;
  if (!rect.empty() && Rect::Of(frame).Contains(rect)) {
    VideoVizedar_SetFocusRect(handle.engine->settings, rect);
    return video::kNoFocusPoint;
  }
  const Point point = {request.focusX, request.focusY};
  // A point off the frame is replaced by the corner (0, 0), not refused, so a bad focus does not
  // fail the frame.
  return OnFrame(point, frame) ? point : Point{0, 0};
}

// The level is clamped first, as the still family clamps it, so that no level blurs more than 100.
int EngineLevel(const PxbkHandle& handle, int level, Size frame) {
  level = std::clamp(level, 0, kHighestLevel);
  // The boost comes after the clamp and may pass 100. At 1920 x 1080 with the flag set, level 100
  // becomes 110 and then 88; without the flag it becomes 80.
  if (handle.blurRatioFlag && frame == kBoostedSize) level = Saturate<int>(level * kLevelBoost);
  return static_cast<int>(level * kLevelScale);
}

// None at all when one of them leaves the frame. Applications size their arrays for the faces that
// are used, so nothing past those is read, whatever the count says.
FaceList FacesOf(const BokehRequest& request, Size frame) {
  FaceList faces;
  // Either array may be missing; the frame then simply has no faces, whatever faceCount says.
  if (request.faceBoxes == nullptr || request.faceCodes == nullptr) return faces;
  const int count = std::clamp(request.faceCount, 0, FaceList::kCapacity);
  for (int i = 0; i < count; ++i) {
    const FaceRect& box = request.faceBoxes[i];
    if (!OnFrame({box.left, box.top}, frame) || !OnFrame({box.right, box.bottom}, frame)) return {};
    faces.Add({request.faceCodes[i], {box.left, box.top, box.right, box.bottom}});
  }
  return faces;
}

// The engine learns once, from the first pair, how the frames relate to the calibration.
Status PushCameraInfo(PxbkHandle& handle, const ImageRecord& main, const ImageRecord* aux) {
  // From here on the handle's cameraInfo is no longer read, so the application has to set it
  // before the first pair arrives.
  if (handle.engine->cameraInfo) return Status::kOk;
  // The scale of the second picture cannot be worked out without it. Nothing is stored, so the
  // next frame tries again.
  if (aux == nullptr) return Status::kFailed;
  const geometry::StereoCameraInfo info =
      CameraInfoFor(handle.cameraInfo, SizeOf(main), SizeOf(*aux));
  // Catches a handle whose cameraInfo was never set: its zeros give empty sizes, and the scales
  // that were divided by them do not reach the engine.
  if (info.mainSize.empty() || info.auxSize.empty()) return Status::kBadState;
  VideoVizedar_SetCameraInfo(*handle.engine, info);
  return Status::kOk;
}

Status ProcessFrame(PxbkHandle& handle, const ImageRecord& main, const ImageRecord* aux,
                    const ImageRecord& dst, const BokehRequest& request) {
  video::VideoVizedarEngine& engine = *handle.engine;
  // These two refusals leave dst as it was, and neither the pacer nor the smoother counts the
  // frame.
  if (!handle.calibrationValid) return Status::kBadState;
  if (!AcceptsFrames(engine, main, aux, dst)) return Status::kInvalidArgument;
  // The viewer gets the plain picture while the camera info is wanting. The status goes out
  // directly, without passing through the smoother.
  if (const Status status = PushCameraInfo(handle, main, aux); status != Status::kOk) {
    image::CopyPlanes(main, dst);
    return status;
  }

  const Size frame = SizeOf(main);
  // UpdateDue moves its counters on, so it must run exactly once for each frame that gets this
  // far, and the request must reach the engine before the frame is processed.
  if (handle.pacer.UpdateDue(request.depthHold != 0)) VideoVizedar_RequestUpdate(engine);
  VideoVizedar_SetFaces(engine, FacesOf(request, frame));
  const video::VideoVizedarParam param = {ChooseFocus(handle, request, frame),
                                          EngineLevel(handle, request.level, frame),
                                          request.depthHold};
  const Status status = VideoVizedar_Process(engine, main, aux, dst, param);

  // Smoothing may report success for a frame that the engine could not write.
  const bool unwritten =
      status == Status::kFailed || status == Status::kNoMemory || status == Status::kBadState;
  const Status reported = handle.smoother.Report(status);
  // A good frame is also replaced by the plain picture while the smoother still reports failure.
  // After a reported failure, twelve good frames in a row are copied like this and the thirteenth
  // is the first to show its blur.
  if (unwritten || reported != Status::kOk) image::CopyPlanes(main, dst);
  return reported;
}

}  // namespace
}  // namespace nimbrel::interface

using nimbrel::Status;
using nimbrel::interface::Export;

int32_t ZEB_PXBK_Init_Front(PxbkHandle** handle) {
  return Export([&] {
    // The check sits inside the lambda, ahead of the write through `handle`. The application's
    // pointer is then cleared, so that it stays null if a later step fails.
    if (handle == nullptr) return Status::kInvalidArgument;
    *handle = nullptr;
    auto made = std::make_unique<PxbkHandle>();
    made->engine = nimbrel::video::VideoVizedar_Create();
    if (!made->engine) return Status::kInvalidArgument;  // Applications know this as "no engine".
    VideoVizedar_SetImageDegree(*made->engine, 0);
    NIMBREL_RETURN_IF_ERROR(nimbrel::interface::Tune(made->engine->settings));
    *handle = made.release();
    return Status::kOk;
  });
}

int32_t ZEB_PXBK_Uninit_Front(PxbkHandle** handle) {
  if (handle != nullptr && *handle != nullptr) {
    VideoVizedar_Destroy((*handle)->engine);
    // The exchange nulls the application's pointer, so a second Uninit finds null and still
    // answers OK.
    delete std::exchange(*handle, nullptr);
  }
  return NIMBREL_OK;
}

int32_t ZEB_PXBK_SetCaliData_Front(PxbkHandle* handle, const CaliBlob* blob) {
  return Export([&] {
    if (handle == nullptr || blob == nullptr) return Status::kInvalidArgument;
    // The parser is given the flag that ProcessFrame tests on each frame. When parsing fails, the
    // engine is not handed the new calibration.
    NIMBREL_RETURN_IF_ERROR(
        nimbrel::interface::CaliData_Parse(*blob, handle->calibration, handle->calibrationValid));
    VideoVizedar_SetCaliData(*handle->engine, handle->calibration);
    return Status::kOk;
  });
}

int32_t ZEB_PXBK_SetCameraImageInfo_Front(PxbkHandle* handle, const CameraImageInfo* info) {
  if (handle == nullptr || info == nullptr) return NIMBREL_INVALID_ARGUMENT;
  handle->cameraInfo = *info;
  return NIMBREL_OK;
}

int32_t ZEB_PXBK_SetImageDegree_Front(PxbkHandle* handle, int32_t degree) {
  if (handle == nullptr) return NIMBREL_INVALID_ARGUMENT;
  // Quarter turns go to the engine as 1, 2 or 3: 270 becomes 3. Every other value, 360 and -90
  // included, counts as upright and is not an error.
  const bool turned = degree == 90 || degree == 180 || degree == 270;
  VideoVizedar_SetImageDegree(*handle->engine, turned ? degree / 90 : 0);
  return NIMBREL_OK;
}

int32_t ZEB_PXBK_SetFocusRect_Front(PxbkHandle* handle, const int32_t rect[4]) {
  if (handle == nullptr || rect == nullptr) return NIMBREL_INVALID_ARGUMENT;
  // Taken as it stands, since the frame size is not known yet; ChooseFocus tests it against each
  // frame. An empty rectangle brings back the request's point.
  handle->focusRect = {rect[0], rect[1], rect[2], rect[3]};
  return NIMBREL_OK;
}

int32_t ZEB_PXBK_SetBlurRatioFlag_Front(PxbkHandle* handle, int32_t enable, int32_t suppress) {
  if (handle == nullptr) return NIMBREL_INVALID_ARGUMENT;
  // `suppress` overrides `enable`. The flag alone changes nothing until a frame has the size
  // kBoostedSize.
  handle->blurRatioFlag = enable != 0 && suppress == 0;
  return NIMBREL_OK;
}

int32_t ZEB_PXBK_GetDefaultParam_Front(BokehRequest* request) {
  if (request == nullptr) return NIMBREL_INVALID_ARGUMENT;
  // Writes the focus, the level and depthHold. The face count and the two face arrays keep
  // whatever the caller has put there.
  constexpr auto kDefaults = nimbrel::video::VideoVizedar_GetDefaultParam();
  request->focusX = kDefaults.focus.x;
  request->focusY = kDefaults.focus.y;
  request->level = kDefaults.blurLevel;
  request->depthHold = kDefaults.depthUpdate;
  return NIMBREL_OK;
}

int32_t ZEB_PXBK_Process_Front(PxbkHandle* handle, const ImageRecord* mainImage,
                               const ImageRecord* auxImage, const ImageRecord* dst,
                               const BokehRequest* request) {
  return Export([&] {
    // auxImage is left out of this test on purpose: ProcessFrame takes a null one and decides by
    // what the engine already knows.
    if (!handle || !mainImage || !dst || !request) return Status::kInvalidArgument;
    return nimbrel::interface::ProcessFrame(*handle, *mainImage, auxImage, *dst, *request);
  });
}

int32_t ZEB_PXBK_SetOCLKernel_Front(PxbkHandle* handle, const OclKernel* kernel) {
  // No kernel is ever accepted: a well-formed one gets kFailed, and a null handle or an empty
  // kernel gets kInvalidArgument.
  return Export([&] { return nimbrel::interface::RefuseOclKernel(handle, kernel); });
}

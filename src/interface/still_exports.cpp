// The exported functions that set up a still-picture handle and measure depth with it.
#include <algorithm>
#include <memory>
#include <utility>

#include "base/numeric.h"
#include "image/image_record.h"
#include "interface/cali_blob.h"
#include "interface/disparity_block.h"
#include "interface/export.h"
#include "interface/still_handle.h"
#include "still/calc_disparity.h"

namespace nimbrel::interface {
namespace {

// The lenses of the camera module. Their curves replace all but the centre of the calibration's.
constexpr disparity::DistortionCurves kDefaultCurves = {
    .main = {0.0f, 0.17f, 0.70f, 1.35f, 1.79f, 1.80f, 1.67f, 1.74f, 1.78f, 1.80f, 1.60f},
    .aux = {0.0f, 0.58f, 0.33f, 0.08f, -0.09f, -0.30f, -0.53f, -1.01f, -1.53f, -2.0f, -4.06f}};
constexpr int kFirstStoredSample = 1;

constexpr float kBaselineRatio = 1.4f;

// The detector of the still family: all four turns, a working image of 320 pixels, five faces.
constexpr int kFaceMode = face::kModeAllTurns;
constexpr int kFaceScale = 16;
constexpr int kMostFaces = 5;

Status Init(PxdmHandle*& out, int32_t mode) {
  out = nullptr;
  auto handle = std::make_unique<PxdmHandle>();
  NIMBREL_RETURN_IF_ERROR(still::ImageEngine_Create(handle->engine, mode));
  NIMBREL_RETURN_IF_ERROR(ImageEngine_SetBaselineRatio(*handle->engine, kBaselineRatio));
  // Without a detector the handle works on and finds no faces.
  static_cast<void>(
      face::FaceDetect_Init(kDefaultHeap, handle->faceDetector, kFaceMode, kFaceScale, kMostFaces));
  out = handle.release();
  return Status::kOk;
}

void UseCurves(still::ImageEngine& engine, const disparity::DistortionCurves& curves) {
  ImageEngine_SetDistortionCoef(engine, curves);
  ImageEngine_EnableDistortion(engine, true);
}

Status SetCaliData(PxdmHandle& handle, const CaliBlob& blob) {
  still::ImageEngine& engine = *handle.engine;
  UseCurves(engine, kDefaultCurves);
  NIMBREL_RETURN_IF_ERROR(ImageEngine_SetRefineOptions(engine, /*computeCurves=*/true,
                                                       kFirstStoredSample, kFirstStoredSample));
  ImageEngine_SetMatchOptions(engine, /*attenuate=*/true, /*faceSizeTest=*/false);
  NIMBREL_RETURN_IF_ERROR(CaliData_Parse(blob, handle.calibration, handle.calibrationValid));
  ImageEngine_SetCalibration(engine, geometry::ValuesOf(handle.calibration));
  return Status::kOk;
}

// Once for each pair of picture sizes, as soon as the calibration's own sizes are known. Until
// then, or if this fails, the engine works the geometry out for every shot and reports any fault.
void PrepareRectification(PxdmHandle& handle, Size main, Size aux) {
  still::ImageEngine& engine = *handle.engine;
  const CameraImageInfo& info = handle.cameraInfo;
  if (info.mainWidth < 1 || info.auxWidth < 1) return;
  if (engine.cameras.preparedSizes == ImageEngine_RectifySizes(engine, main, aux)) return;

  ImageEngine_SetCameraInfo(engine, CameraInfoFor(info, main, aux));
  static_cast<void>(ImageEngine_PrepareRectify(engine, main, aux));
}

// The faces of the main picture, each with the orientation of its crown. A detection that fails
// finds none, and the shot goes on.
FaceList FindFaces(face::FaceDetector& detector, const ImageRecord& main) {
  FaceList faces;
  const ImageRecord picture = image::WithPackedPitches(main);
  if (face::FaceDetect_Detect(detector, &picture, faces) != Status::kOk) faces.Clear();
  for (Face& found : faces) found.code = face::FoldFaceCode(found.code);
  return faces;
}

Status CalcDisparityData(PxdmHandle& handle, const ImageRecord& main, const ImageRecord& aux,
                         const DisparityRequest& request) {
  if (!handle.calibrationValid) {
    // Like every other failed shot, this one leaves no depth that could pass for its own.
    if (handle.engine->mode == still::EngineMode::kMeasure) ImageEngine_Reset(*handle.engine);
    return Status::kBadState;
  }
  still::DisparityJob job = {request.degree, request.fieldOfView, {}};
  // The engine refuses the other shots itself, and forgets the last one as it does.
  if (ImageEngine_CheckShot(*handle.engine, main, aux, job) == Status::kOk) {
    PrepareRectification(handle, image::SizeOf(main), image::SizeOf(aux));
    if (request.faceCount >= 1 && handle.faceDetector) {
      job.faces = FindFaces(*handle.faceDetector, main);
    }
  }
  return ImageEngine_CalcDisparity(*handle.engine, main, aux, job);
}

Status GetDisparityData(const PxdmHandle& handle, uint8_t* block) {
  // The application's buffer has room for the size that it was told, and no other.
  const size_t size = ImageEngine_GetDisparitySize(*handle.engine);
  if (size != handle.rawDisparitySize) return Status::kBadState;
  return DisparityPack_WriteFrom(
      size, [&](Bytes record) { ImageEngine_GetDisparityData(*handle.engine, record); },
      {block, DisparityPack_Size(size)});
}

Status FlipDisparityData(Bytes data, int32_t direction) {
  if (!DisparityPack_IsPacked(data)) return still::DisparityData_Flip(data, direction);
  Buffer<uint8_t> record;
  NIMBREL_RETURN_IF_ERROR(DisparityPack_Read(data, record));
  NIMBREL_RETURN_IF_ERROR(still::DisparityData_Flip(record, direction));
  return DisparityPack_Write(record, data);
}

}  // namespace
}  // namespace nimbrel::interface

using namespace nimbrel;
using namespace nimbrel::interface;

int32_t ZEB_PXDM_Init_Front(PxdmHandle** handle, int32_t mode) {
  if (!handle) return NIMBREL_INVALID_ARGUMENT;
  return Export([&] { return Init(*handle, mode); });
}

int32_t ZEB_PXDM_Uninit_Front(PxdmHandle** handle) {
  if (handle) delete std::exchange(*handle, nullptr);
  return NIMBREL_OK;
}

int32_t ZEB_PXDM_GetDefaultParam_Front(DisparityRequest* request) {
  if (!request) return NIMBREL_INVALID_ARGUMENT;
  MMemSet(request, 0, sizeof(*request));
  return NIMBREL_OK;
}

int32_t ZEB_PXDM_SetCameraImageInfo_Front(PxdmHandle* handle, const CameraImageInfo* info) {
  if (!handle || !info) return NIMBREL_INVALID_ARGUMENT;
  handle->cameraInfo = *info;
  return NIMBREL_OK;
}

int32_t ZEB_PXDM_SetCaliData_Front(PxdmHandle* handle, const CaliBlob* blob) {
  if (!handle || !blob) return NIMBREL_INVALID_ARGUMENT;
  return Export([&] { return SetCaliData(*handle, *blob); });
}

int32_t ZEB_PXDM_SetDistortionCoef_Front(PxdmHandle* handle, const float mainCurve[11],
                                         const float auxCurve[11]) {
  if (!handle || !mainCurve || !auxCurve) return NIMBREL_INVALID_ARGUMENT;
  disparity::DistortionCurves curves{};
  std::copy_n(mainCurve, curves.main.size(), curves.main.begin());
  std::copy_n(auxCurve, curves.aux.size(), curves.aux.begin());
  UseCurves(*handle->engine, curves);
  return NIMBREL_OK;
}

int32_t ZEB_PXDM_CalcDisparityData_Front(PxdmHandle* handle, const ImageRecord* mainImage,
                                         const ImageRecord* auxImage,
                                         const DisparityRequest* request) {
  if (!handle || !mainImage || !auxImage || !request) return NIMBREL_INVALID_ARGUMENT;
  return Export([&] { return CalcDisparityData(*handle, *mainImage, *auxImage, *request); });
}

int32_t ZEB_PXDM_GetDisparityDataSize_Front(PxdmHandle* handle, int32_t* size) {
  if (!handle || !size) return NIMBREL_INVALID_ARGUMENT;
  handle->rawDisparitySize = ImageEngine_GetDisparitySize(*handle->engine);
  *size = Saturate<int32_t>(DisparityPack_Size(handle->rawDisparitySize));
  return NIMBREL_OK;
}

int32_t ZEB_PXDM_GetDisparityData_Front(PxdmHandle* handle, void* block) {
  if (!handle || !block) return NIMBREL_INVALID_ARGUMENT;
  return Export([&] { return GetDisparityData(*handle, static_cast<uint8_t*>(block)); });
}

int32_t ZEB_PXDM_FlipDisparityData_Front(PxdmHandle* handle, void* block, int32_t size,
                                         int32_t direction) {
  if (!handle || !block) return NIMBREL_INVALID_ARGUMENT;
  return Export([&] { return FlipDisparityData(BytesOf(block, size), direction); });
}

int32_t ZEB_PXDM_Reset_Front(PxdmHandle* handle) {
  if (!handle) return NIMBREL_INVALID_ARGUMENT;
  ImageEngine_Reset(*handle->engine);
  return NIMBREL_OK;
}

int32_t ZEB_PXDM_SetOCLKernel_Front(PxdmHandle* handle, const OclKernel* kernel) {
  return Export([&] { return RefuseOclKernel(handle, kernel); });
}

#include "still/image_engine.h"

#include <algorithm>
#include <utility>

namespace nimbrel::still {
namespace {

constexpr int kMainThreads = 4;
constexpr int kBranchThreads = 2;

Status BuildTables(ImageEngine& engine, const geometry::CalibrationValues& values,
                   const geometry::RectifySizes& sizes) {
  CameraSetup& cameras = engine.cameras;
  geometry::RectifyCalib calib = geometry::RectifyCalibOf(values);
  if (cameras.cameraRecord) {
    calib = Rectify_FromCalibration(calib, *cameras.cameraRecord);
    cameras.rectifiedValues = ValuesOf(calib);
  }
  return BuildRectifyMaps(engine.pools.main.get(), calib, sizes, cameras.distortion,
                          cameras.rectifyMaps);
}

}  // namespace

void DepthMap::MeasureRange() {
  uint8_t low = 255;
  uint8_t high = 0;
  for (const uint8_t value : map.pixels()) {
    low = std::min(low, value);
    high = std::max(high, value);
  }
  minDisparity = low;
  maxDisparity = high;
}

Status ImageEngine_Create(EnginePtr& out, int32_t mode) {
  if (mode != NIMBREL_MODE_MEASURE && mode != NIMBREL_MODE_RENDER) return Status::kInvalidArgument;
  return CatchAll([&] {
    EnginePtr engine(new ImageEngine);
    engine->mode = static_cast<EngineMode>(mode);
    EnginePools& pools = engine->pools;
    pools = {ParallelEngine_Create(kMainThreads), ParallelEngine_Create(kBranchThreads),
             ParallelEngine_Create(kBranchThreads)};
    if (!pools.main || !pools.solver || !pools.selfCalibration) return Status::kNoMemory;
    out = std::move(engine);
    return Status::kOk;
  });
}

void ImageEngine_Destroy(ImageEngine* engine) noexcept { delete engine; }

void ImageEngine_Reset(ImageEngine& engine) {
  engine.depth.map = {};
  engine.work = {};
  engine.renderContext.reset();
}

ShortVersionRecord ImageEngine_GetVersion() {
  return {.major = 1,
          .minor = 4,
          .codeBase = 125231002,
          .build = 456,
          .version = "Korvane_Image_Nimbrel_1.4.0.456",
          .date = "09/20/2018",
          .notice = "Still-picture engine. Copyright Korvane. All rights reserved."};
}

void ImageEngine_SetCalibration(ImageEngine& engine, const geometry::CalibrationValues& values) {
  engine.cameras.calibrationValues = values;
  engine.cameras.rectifiedValues = values;
}

void ImageEngine_SetCameraInfo(ImageEngine& engine, const geometry::StereoCameraInfo& info) {
  engine.cameras.cameraRecord = info;
}

void ImageEngine_SetDistortionCoef(ImageEngine& engine, const disparity::DistortionCurves& curves) {
  engine.cameras.distortion.stored = curves;
}

void ImageEngine_EnableDistortion(ImageEngine& engine, bool on) {
  engine.cameras.distortion.enabled = on;
}

Status ImageEngine_SetRefineOptions(ImageEngine& engine, bool computeCurves, int mainFrom,
                                    int auxFrom) {
  const auto isSample = [](int index) {
    return index >= 0 && index < std::ssize(geometry::DistortCurve{});
  };
  if (!isSample(mainFrom) || !isSample(auxFrom)) return Status::kInvalidArgument;
  disparity::DistortionSettings& distortion = engine.cameras.distortion;
  distortion.computeCurves = computeCurves;
  distortion.mainCurveOverrideFrom = mainFrom;
  distortion.auxCurveOverrideFrom = auxFrom;
  return Status::kOk;
}

void ImageEngine_SetMatchOptions(ImageEngine& engine, bool attenuate, bool faceSizeTest) {
  engine.depthSettings.attenuateConfidence = attenuate;
  engine.depthSettings.faceSizeTest = faceSizeTest;
}

void ImageEngine_SetRenderMode(ImageEngine& engine, int highlightGain, int highlightWeight) {
  render::HighlightSettings& highlights = engine.renderSettings.highlights;
  if (highlightGain >= 0) highlights.highlightGain = std::min(highlightGain, 5);
  if (highlightWeight >= 0) highlights.highlightWeight = std::min(highlightWeight, 255);
}

Status ImageEngine_SetBaselineRatio(ImageEngine& engine, float ratio) {
  if (!(ratio >= 1.0f && ratio <= 2.5f)) return Status::kInvalidArgument;
  engine.renderSettings.picture.levelGamma = ratio;
  return Status::kOk;
}

geometry::RectifySizes ImageEngine_RectifySizes(const ImageEngine& engine, Size main, Size aux) {
  return {main, aux, WorkingSize(main, engine.depthSettings.workingSize)};
}

Status ImageEngine_PrepareRectify(ImageEngine& engine, Size main, Size aux) {
  CameraSetup& cameras = engine.cameras;
  const geometry::RectifySizes sizes = ImageEngine_RectifySizes(engine, main, aux);
  if (!cameras.calibrationValues || main.empty() || aux.empty() || sizes.map.empty()) {
    return Status::kInvalidArgument;
  }
  const geometry::CalibrationValues& values = *cameras.calibrationValues;
  cameras.preparedSizes.reset();
  NIMBREL_RETURN_IF_ERROR(CatchAll([&] { return BuildTables(engine, values, sizes); }));
  cameras.preparedSizes = sizes;
  return Status::kOk;
}

size_t ImageEngine_GetDisparitySize(const ImageEngine& engine) {
  return DisparityData_Size(engine.depth.map.size(), engine.depth.faces);
}

void ImageEngine_GetDisparityData(const ImageEngine& engine, Bytes out) {
  DisparityData_Write(engine.depth.map, engine.depth.faces, out);
}

}  // namespace nimbrel::still

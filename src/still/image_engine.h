// The object behind a still-picture handle: its threads, what it knows of the cameras, and the
// depth of the current picture. One thread uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"
#include "base/version.h"
#include "disparity/prepare/rectification.h"
#include "disparity/prepare/working_size.h"
#include "geometry/calibration.h"
#include "parallel/parallel_engine.h"
#include "render/context.h"
#include "render/settings.h"
#include "still/depth_workspace.h"
#include "still/disparity_data.h"

namespace nimbrel::still {

enum class EngineMode : int32_t {
  kMeasure = NIMBREL_MODE_MEASURE,  // Renders from its own map.
  kRender = NIMBREL_MODE_RENDER,    // Renders from a stored record, and measures nothing.
};

// The solver and the self-calibration run at the same time, so each has threads of its own.
struct EnginePools {
  PoolPtr main;
  PoolPtr solver;
  PoolPtr selfCalibration;
};

struct CameraSetup {
  // Without these the pictures are matched as they come.
  std::optional<geometry::CalibrationValues> calibrationValues;
  // The same, in pixels of the pictures once tables have been built for them.
  geometry::CalibrationValues rectifiedValues{};
  std::optional<geometry::StereoCameraInfo> cameraRecord;
  disparity::DistortionSettings distortion;

  disparity::RectifyMaps rectifyMaps;
  // The sizes that the tables were prepared for. Shots of other sizes build their own each time.
  std::optional<geometry::RectifySizes> preparedSizes;
};

struct DepthSettings {
  disparity::WorkingSizeRule workingSize;
  bool attenuateConfidence = false;  // Trust the matches less towards the corners...
  bool faceSizeTest = true;          // ...but only in pictures with faces, all of them small.
};

// The depth of the current picture, in that picture's orientation.
struct DepthMap {
  bool computed = false;  // A shot was tried or a record read, even if that left no map.
  Plane8 map;             // A smaller byte is nearer.
  int minDisparity = 0;   // The map's extreme bytes.
  int maxDisparity = 0;
  FaceList faces;            // In pixels of the map.
  int32_t matchResultA = 0;  // The block matcher's shift...
  int32_t matchResultB = 0;  // ...and its number of disparities.

  // Sets the extremes from the map: 255 and 0 for an empty one.
  void MeasureRange();
};

struct ImageEngine : OnPlatformHeap {
  EngineMode mode = EngineMode::kMeasure;
  EnginePools pools;
  CameraSetup cameras;
  DepthSettings depthSettings;
  DepthMap depth;
  DepthWorkspace work;
  render::RenderSettings renderSettings;
  std::unique_ptr<render::BokehContext> renderContext;  // Of `depth`, once it has been rendered.
};

// Joins the engine's threads and frees it. Accepts null.
void ImageEngine_Destroy(ImageEngine* engine) noexcept;

struct EngineDestroyer {
  void operator()(ImageEngine* engine) const noexcept { ImageEngine_Destroy(engine); }
};
using EnginePtr = std::unique_ptr<ImageEngine, EngineDestroyer>;

// kInvalidArgument unless `mode` is an EngineMode; kNoMemory, also when a thread cannot be had.
Status ImageEngine_Create(EnginePtr& out, int32_t mode);

// Frees the current picture's planes. The cameras, the settings and the faces stay.
void ImageEngine_Reset(ImageEngine& engine);

ShortVersionRecord ImageEngine_GetVersion();

// None of the setters touches tables that are already prepared.
void ImageEngine_SetCalibration(ImageEngine& engine, const geometry::CalibrationValues& values);
void ImageEngine_SetCameraInfo(ImageEngine& engine, const geometry::StereoCameraInfo& info);
void ImageEngine_SetDistortionCoef(ImageEngine& engine, const disparity::DistortionCurves& curves);
void ImageEngine_EnableDistortion(ImageEngine& engine, bool on);
// kInvalidArgument for an index that no curve has.
Status ImageEngine_SetRefineOptions(ImageEngine& engine, bool computeCurves, int mainFrom,
                                    int auxFrom);
void ImageEngine_SetMatchOptions(ImageEngine& engine, bool attenuate, bool faceSizeTest);
// A negative value keeps the present one. They are capped at 5 and 255.
void ImageEngine_SetRenderMode(ImageEngine& engine, int highlightGain, int highlightWeight);
// Sets the renderer's levelGamma. kInvalidArgument outside 1 to 2.5.
Status ImageEngine_SetBaselineRatio(ImageEngine& engine, float ratio);

// The sizes of the tables for pictures of the given sizes.
geometry::RectifySizes ImageEngine_RectifySizes(const ImageEngine& engine, Size main, Size aux);

// Builds the tables for all shots whose pictures have these sizes. kInvalidArgument without a
// calibration or a working size, kBadState for a calibration that does not fit, kNoMemory; after
// the last two no tables are prepared.
Status ImageEngine_PrepareRectify(ImageEngine& engine, Size main, Size aux);

// The current depth as a plain record; `out` has exactly the size reported.
size_t ImageEngine_GetDisparitySize(const ImageEngine& engine);
void ImageEngine_GetDisparityData(const ImageEngine& engine, Bytes out);

}  // namespace nimbrel::still

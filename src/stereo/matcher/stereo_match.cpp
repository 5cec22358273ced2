// Making, setting up and resetting a matcher, and reading its results.
#include "stereo/matcher/stereo_match.h"

#include "base/numeric.h"
#include "stereo/estimator/depth_map_estimator.h"
#include "stereo/hardware/cvp_depth_engine.h"
#include "stereo/imaging/frame_prep.h"
#include "stereo/imaging/levels.h"
#include "stereo/matcher/context.h"

namespace nimbrel::stereo {
namespace {

using geometry::RemapTable;

constexpr int kMinMainSide = 9;
constexpr int kMaxMainSide = 16000;
constexpr int kMinWorkSide = 4;
// Limits on the longer side of the working size, by mode.
constexpr int kMaxVideoWorkSide = 500;
constexpr int kMaxDetailedWorkSide = 1100;

constexpr float kVideoScaleAcross = 0.8f;  // Across the disparity's axis, less resolution will do.
constexpr int kHardwareWidthStep = 128;
constexpr float kFirstBlendWeight = 0.1f;

int ShorterSide(Size size) { return std::min(size.width, size.height); }
int LongerSide(Size size) { return std::max(size.width, size.height); }

// Focal lengths are half the sides and the centre is in the middle: 640 by 480 gives 320 for `fx`
// and `cx`, 240 for `fy` and `cy`, and size codes of 64000 and 48000.
geometry::CameraModel<float> AssumedCamera(Size size) {
  constexpr float kSizeCodeUnit = 100;
  const Size half = size / 2;
  geometry::CameraModel<float> camera{};
  camera.fx = camera.cx = static_cast<float>(half.width);
  camera.fy = camera.cy = static_cast<float>(half.height);
  camera.widthCode = static_cast<float>(size.width) * kSizeCodeUnit;
  camera.heightCode = static_cast<float>(size.height) * kSizeCodeUnit;
  return camera;
}

geometry::RectifyCalib AssumedCalibration(Size mainSize, Size auxSize) {
  geometry::RectifyCalib calib{};
  calib.main = AssumedCamera(mainSize);
  calib.aux = AssumedCamera(auxSize);
  calib.translation = {10, 0, 0};
  calib.versionSelectors = {0, 1};
  return calib;
}

// Each entry holds the frame position that a working pixel samples: with a frame 1000 wide and a
// working width of 500, column 3 reads x = 6. The product is taken in double, so large sides
// cannot overflow an int.
RemapTable ScalingMaps(Size frameSize, Size workSize) {
  const auto position = [](int i, int frameSide, int workSide) {
    return static_cast<float>(static_cast<double>(i) * frameSide / workSide);
  };
  RemapTable maps = {Plane<float>(workSize), Plane<float>(workSize)};
  for (int x = 0; x < workSize.width; ++x) {
    maps.x.at(x, 0) = position(x, frameSize.width, workSize.width);
  }
  for (int y = 0; y < workSize.height; ++y) {
    Copy(maps.x.view().CropRows(0, 1), maps.x.view().CropRows(y, y + 1));
    std::ranges::fill(maps.y.row(y), position(y, frameSize.height, workSize.height));
  }
  return maps;
}

void SetUpCamera(CameraState& camera, Size frameSize, Size workSize) {
  camera.frameSize = frameSize;
  camera.maps = ScalingMaps(frameSize, workSize);
  camera.workGray = Plane8::Filled(workSize, 0);
  camera.UseColourFormat(TD_COLOR_FMT_YUV444_PACKED);
}

// The first call, with the working size, is the only one that allocates.
void ResizeMatchingPlanes(StereoMatchContext& context, Size size) {
  const auto resize = [size](auto&... planes) { (planes.Resize(size), ...); };
  DepthPipeline& pipeline = context.pipeline;
  DepthJob& job = context.job;
  resize(context.left.rectMaps.x, context.left.rectMaps.y, context.right.rectMaps.x,
         context.right.rectMaps.y);
  resize(pipeline.currentGray, pipeline.shiftedDisparity, pipeline.taskGray, pipeline.resultGray,
         pipeline.resultDisparity);
  resize(job.leftGray, job.rightGray, job.leftRect, job.taskDisparity);
  for (Plane8& half : pipeline.halves) half.Resize(size / 2);
  pipeline.resultHalved = false;
  context.rectSize = size;
}

int Scaled(int side, float scale) { return static_cast<int>(static_cast<float>(side) * scale); }

// The disparity runs along the width, or along the height at a quarter turn. A video gives up a
// fifth of the other axis, so 480 by 270 is matched at 480 by 216 in software.
Scale MatchingScale(const StereoMatchContext& context) {
  const bool video = context.mode == Mode::kVideo;
  float along = 1, across = video ? kVideoScaleAcross : 1;
  const bool turned = IsQuarterTurn(context.degree);

  const int width = context.workSize.width;
  float& horizontal = turned ? across : along;
  if (video && context.engineChoice == kHardwareEngine && width >= kHardwareWidthStep &&
      Scaled(width, horizontal) % kHardwareWidthStep != 0) {
    // Fitted to the multiple of 128 at or below the whole working width, not the scaled one. A
    // width of 500 gives 384 / 500 = 0.768 in either orientation; a turned width of 300 gives 256
    // / 300, more than the usual 0.8.
    horizontal = static_cast<float>(width - width % kHardwareWidthStep) / static_cast<float>(width);
  }
  if (context.halfScale) along /= 2;
  return turned ? Scale{across, along} : Scale{along, across};
}

// Back to the state before the first frame; the settings and the rectification's history stay.
void Restart(StereoMatchContext& context) noexcept {
  // A running task works on the job and through an engine, so it must end before either is reset.
  FinishPendingTask(context);
  for (const auto& task : context.depthTasks) {
    if (task) task->Release();
  }
  DepthPipeline& pipeline = context.pipeline;
  pipeline.firstFrame = true;
  pipeline.shift = pipeline.taskShift = pipeline.resultShift = {};
  FillBlank(pipeline.resultDisparity);
  pipeline.resultGray.Fill(0);
  pipeline.resultHalved = false;
  pipeline.shiftedDisparity.Fill(kBlankDisparity);

  context.job.rectifyPending = true;
  context.job.rejected = false;
  context.job.starved = false;
  context.job.blendWeight = kFirstBlendWeight;
  context.job.taskDisparity.Fill(0);
  context.disparityImage.Fill(kBlankDisparity);
}

}  // namespace

// The mode is checked because `WorkingSize` takes every mode but video for detailed. A video of
// 4000 by 30 is refused: divided by 8 and rounded down to even, its height is 2. With 32 rows it
// is 4, which is enough.
bool StereoMatch_CanMeasure(Size mainSize, Mode mode) {
  return ShorterSide(mainSize) >= kMinMainSide && LongerSide(mainSize) <= kMaxMainSide &&
         (mode == Mode::kVideo || mode == Mode::kDetailed) &&
         ShorterSide(WorkingSize(mainSize, mode)) >= kMinWorkSide;
}

// Divides both sides by the smallest whole factor that brings the longer one within the limit: a
// video of 1920 by 1080 needs 4 and becomes 480 by 270. A reduced height is rounded down to even;
// a frame that already fits keeps its height, even an odd one.
Size WorkingSize(Size mainSize, Mode mode) {
  const int limit = mode == Mode::kVideo ? kMaxVideoWorkSide : kMaxDetailedWorkSide;
  const int factor = DivideRoundingUp(LongerSide(mainSize), limit);
  if (factor <= 1) return mainSize;
  return {mainSize.width / factor, mainSize.height / factor / 2 * 2};
}

void FinishPendingTask(StereoMatchContext& context) noexcept {
  // The handle is cleared as it is taken, so a second call finds nothing to wait for.
  const int32_t task = std::exchange(context.pipeline.pendingTask, kNoTask);
  if (task != kNoTask) ParallelEngine_Wait(context.pool.get(), task);
}

// The first two pixels of row 0 are set to 0 after the fill, so the plane must be at least two
// columns wide.
void FillBlank(View8 disparity) {
  Fill(disparity, kBlankDisparity);
  disparity.at(0, 0) = disparity.at(1, 0) = 0;
}

MatcherPtr StereoMatch_Create(Size mainSize, Size auxSize, Mode mode,
                              const geometry::CalibrationBlock* calibration) noexcept {
  if (!StereoMatch_CanMeasure(mainSize, mode) || ShorterSide(auxSize) < kMinFrameSide) {
    return nullptr;
  }
  try {
    MatcherPtr context(new StereoMatchContext);
    context->pool = ParallelEngine_Create(0);
    if (!context->pool) return nullptr;
    context->depthTasks[kSoftwareEngine] = std::make_unique<DepthMapEstimator>();
    context->depthTasks[kHardwareEngine] = std::make_unique<CvpDepthTask>();
    context->mode = mode;
    context->workSize = WorkingSize(mainSize, mode);
    context->cameraParams = calibration != nullptr
                                ? geometry::RectifyCalibOf(geometry::ValuesOf(*calibration))
                                : AssumedCalibration(mainSize, auxSize);
    SetUpCamera(context->left, mainSize, context->workSize);
    SetUpCamera(context->right, auxSize, context->workSize);
    context->disparityImage.Resize(context->workSize);
    ResizeMatchingPlanes(*context, context->workSize);
    // Comes last because it reads the mode, working size and engine choice, and ends with the
    // restart that readies the first frame.
    StereoMatch_SetImageDegree(*context, 0);
    return context;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void StereoMatch_Destroy(StereoMatchContext* context) noexcept {
  if (context == nullptr) return;
  // The task uses the context's memory, so it must end before the delete.
  FinishPendingTask(*context);
  delete context;
}

void StereoMatch_SetImageDegree(StereoMatchContext& context, int degree) {
  // The task must end before its planes are resized. The degree is then stored ahead of the scale,
  // because `MatchingScale` reads it.
  FinishPendingTask(context);
  context.degree = degree;
  context.rectScale = MatchingScale(context);
  ResizeMatchingPlanes(context, {Scaled(context.workSize.width, context.rectScale.x),
                                 Scaled(context.workSize.height, context.rectScale.y)});
  // A frame whose flags skip the rectification samples through these as they are.
  for (RemapTable* maps : {&context.left.rectMaps, &context.right.rectMaps}) {
    maps->x.Fill(0);
    maps->y.Fill(0);
  }
  Restart(context);
}

void StereoMatch_SetHalfScaleMode(StereoMatchContext& context, int value) {
  context.halfScale = value == 2;
  // A new scale means new plane sizes, so this takes the same path as a change of degree, and the
  // next frame is a first frame here too.
  StereoMatch_SetImageDegree(context, context.degree);
}

void StereoMatch_SetUseCvp(StereoMatchContext& context, int value) {
  // Only the choice changes here. The matching size, which depends on it in a video, follows at
  // the next SetImageDegree or SetHalfScaleMode.
  context.engineChoice = value == 1 ? kHardwareEngine : kSoftwareEngine;
}

void StereoMatch_SetDepthTask(StereoMatchContext& context, std::unique_ptr<DepthTask> task) {
  // Must come first: a task still running may use the engine that the assignment below destroys.
  Restart(context);
  context.depthTasks[context.engineChoice] = std::move(task);
}

void StereoMatch_SetDistortion(StereoMatchContext& context, const LensDistortion& left,
                               const LensDistortion& right, int64_t flag) {
  // A flag such as 2 brings the coefficients stored earlier into use; 0 switches them off but
  // keeps them. The maps change only at the next SetCameraInfo.
  context.distortionEnabled = flag != 0;
  if (flag != 1) return;
  context.left.distortion = left;
  context.right.distortion = right;
}

void StereoMatch_SetCameraInfo(StereoMatchContext& context,
                               const geometry::StereoCameraInfo& info) {
  using namespace geometry;
  const RectifyCalib calib = Rectify_FromCalibration(context.cameraParams, info);
  const RectifySizes sizes = {context.left.frameSize, context.right.frameSize, context.workSize};
  // Filled apart from the context, so that a failure leaves both cameras with the maps they had.
  RectifyMapPair maps;
  const Status status =
      context.distortionEnabled
          ? Rectify_WarpPairRemap(context.pool.get(), calib, sizes, CurveUse::kComplete,
                                  &context.left.distortion, &context.right.distortion, maps)
          : Rectify_WarpPair(context.pool.get(), calib, sizes, maps);
  if (status != Status::kOk) return;
  context.left.maps = std::move(maps.main);
  context.right.maps = std::move(maps.aux);
}

void StereoMatch_SetFaces(StereoMatchContext& context, const FaceList& faces) {
  context.faces = faces;
}

void StereoMatch_Reset(StereoMatchContext& context) noexcept {
  Restart(context);
  context.faces.Clear();
}

ConstView8 StereoMatch_GetDisparityImage(const StereoMatchContext& context) {
  return context.disparityImage;
}

// The smallest share of the map, one in so many, that shows depth when it lies apart from the rest:
// a subject of 4 % of the frame in front of a wall. With a larger share, a smaller subject would
// count only while the wall's map was noisy enough to make up the rest, and a scene would turn
// flat as its map settled.
constexpr int kSmallestSubject = 25;

// Compares the levels reached by counting 4 % of the pixels from either end, in whole disparities.
// With 64 disparities, one is worth 256 / 64 = 4 levels: 40 and 47 become 10 and 11, which is
// enough where one is needed, while 40 and 43 both become 10.
bool StereoMatch_GetDisparityStats(const StereoMatchContext& context) {
  constexpr int kLevels = 256;
  const int64_t disparities = context.rectification.range.span() + 1;
  if (disparities < 1) return false;
  // At least 1, or a range of more than 256 disparities would make the divisions at the end divide
  // by 0.
  const int64_t levelsPerDisparity = std::max<int64_t>(kLevels / disparities, 1);

  const Histogram histogram = HistogramOf(context.disparityImage);
  const int64_t cut = context.workSize.area() / kSmallestSubject;
  const int low = LevelExceeding(histogram, 0, kLevels - 1, cut).value_or(0);
  const int high = LevelExceeding(histogram, kLevels - 1, 0, cut).value_or(kLevels - 1);

  const int needed = context.faces.empty() && context.degree == 3 ? 2 : 1;
  return high / levelsPerDisparity - low / levelsPerDisparity >= needed;
}

int StereoMatch_GetDisparityMin(const StereoMatchContext& context) {
  return context.rectification.range.min;
}

int StereoMatch_GetDisparityMax(const StereoMatchContext& context) {
  return context.rectification.range.max;
}

}  // namespace nimbrel::stereo

#include "stereo/hardware/post_process.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "stereo/hardware/face_shaping.h"
#include "stereo/imaging/area_scale.h"
#include "stereo/imaging/levels.h"
#include "stereo/imaging/median.h"
#include "stereo/imaging/morphology.h"
#include "stereo/imaging/optional_step.h"
#include "stereo/imaging/resample.h"
#include "stereo/refine/bilateral_solve.h"
#include "stereo/refine/domain_transform.h"
#include "stereo/refine/fill_holes.h"
#include "stereo/refine/temporal_blend.h"

namespace nimbrel::stereo {
namespace {

constexpr float kTrusted = 0.999f;
constexpr float kDistrusted = 0.001f;
constexpr float kLeastValidShare = 0.25f;
constexpr SmoothSettings kSmoothing = {.iterations = 2, .sigmaSpatial = 60, .sigmaRange = 5};

// Shares of the grid that count as outliers at an end of its histogram. What lies far nearer than
// the nearest share is taken for a mismatch, so a subject in front of the rest keeps its depth
// only if it covers that share: a 25th, as the spread check asks of a subject.
constexpr float kRawNearShare = 0.04f;
constexpr float kRawFarShare = 0.01f;
constexpr int kValidNearDivisor = 30;
constexpr int kValidFarDivisor = 40;
constexpr int kFinalDivisor = 32;

// Levels that stand in where a histogram does not tell.
constexpr int kFallbackNear = 20;
constexpr int kFallbackFar = 200;
constexpr int kFallbackHole = 220;

constexpr int kFinalOffset = 5;

int Share(int64_t count, float share) {
  return static_cast<int>(static_cast<float>(count) * share);
}

void MaskBelow(ConstView8 disparity, View8 mask, int level) {
  for (int y = 0; y < mask.height; ++y) {
    std::ranges::transform(disparity.row(y), mask.row(y), mask.rowData(y),
                           [level](uint8_t d, uint8_t valid) { return d < level ? 0 : valid; });
  }
}

int LevelsPerDisparity(int maxDisparity) { return 255 / maxDisparity; }

// Masks the farthest raw disparities and turns all into levels, small for near. Gives the level at
// which the nearest tenth of the scene ends.
int InvertIntoLevels(Plane8& disparity, View8 mask, int maxDisparity) {
  const Histogram raw = HistogramOf(disparity);
  const int64_t area = disparity.size().area();
  const int nearest = LevelExceeding(raw, 255, 1, Share(area, kRawNearShare)).value_or(255);
  const int farthest = LevelExceeding(raw, 1, 254, Share(area, kRawFarShare)).value_or(0);
  MaskBelow(disparity, mask, farthest);

  const int scale = LevelsPerDisparity(maxDisparity);
  for (uint8_t& d : disparity.pixels()) d = static_cast<uint8_t>(255 - d * scale);
  return std::max(255 - nearest * scale, 0);
}

// Removes specks from the mask, and gives the share of the grid that is invalid then.
float OpenMask(Plane8& mask) {
  IfMemoryAllows([&] { mask = Morph_Open(mask, kSquare3x3); });
  return static_cast<float>(std::ranges::count(mask.pixels(), 0)) /
         static_cast<float>(mask.size().area());
}

struct Cuts {
  int nearest;  // Anything nearer is a mismatch.
  int hole;     // The level of what filling does not reach.
};

Cuts FindCuts(const Plane8& disparity, const Plane8& mask, int nearLevel, float invalidShare,
              int degree) {
  Histogram valid{};
  const int64_t area = mask.size().area();
  for (int i = 0; i < area; ++i) valid[disparity.pixels()[i]] += mask.pixels()[i] != 0;
  if (degree == 3) valid.front() = valid.back() = 0;

  const auto outliers = [&](int divisor) { return Share(area / divisor, 1 - invalidShare); };
  const int start = nearLevel == (degree == 3 ? 250 : 220) ? kFallbackNear : nearLevel;
  const int low =
      LevelExceeding(valid, 3 * start / 4, 254, outliers(kValidNearDivisor)).value_or(start);
  const int high = LevelExceeding(valid, 254, 1, outliers(kValidFarDivisor)).value_or(kFallbackFar);
  return low <= high ? Cuts{low, high} : Cuts{kFallbackNear, kFallbackHole};
}

// Gives every invalid pixel a likely level, and every pixel a confidence.
void ReplaceInvalid(PostProcessState& state, Cuts cuts, OrientationClass orientation) {
  MaskBelow(state.disparity, state.mask, cuts.nearest);
  std::ranges::transform(state.mask.pixels(), state.confidence.pixels().begin(),
                         [](uint8_t valid) { return valid != 0 ? kTrusted : kDistrusted; });

  Disparity_FillHoles(state.disparity, state.mask, state.fillDistance, kMaskSet, orientation);
  std::ranges::transform(
      state.disparity.pixels(), state.fillDistance.pixels(), state.disparity.pixels().begin(),
      [cuts](uint8_t d, uint8_t distance) { return distance == kUnfilled ? cuts.hole : d; });
}

void RefineGrid(PostProcessState& state, const DepthJob& job, const GridFaces& faces,
                int maxDisparity) {
  DownScale_Area(job.leftRect, state.guide, kGridReduction);
  // Within one of the processor's disparities, the face and the pixel agree.
  FaceShaping_Shape(faces, LevelsPerDisparity(maxDisparity), state.mask, state.disparity,
                    state.confidence, state.faceBand);
  // The blend carries the estimates from frame to frame before anything smooths them. Were it to
  // carry the finished map instead, each frame would smooth again what the frames before had
  // smoothed, and a still scene would creep: nearer by the smoothing's rounding, and across the
  // edges that a dim guide no longer tells apart.
  if (!state.firstFrame) {
    Disparity_TemporalBlend(state.disparity, state.guide, state.previousDisparity,
                            state.previousGuide, job.motion / kGridReduction, job.blendWeight);
  }
  Copy(state.disparity, state.beforeSolve.view());
  Copy(state.disparity, state.previousDisparity.view());
  BilateralGrid_Solve(state.guide, state.disparity, state.confidence);
  FaceShaping_Restore(faces, state.mask, state.beforeSolve, state.disparity);
  Median_FilterInPlace(state.disparity, 3);
  DisparitySmooth(state.disparity, kSmoothing);
  std::swap(state.guide, state.previousGuide);
}

void Publish(PostProcessState& state, DepthJob& job) {
  Resize_Bilinear(state.disparity, job.taskDisparity);
  if (!state.firstFrame) {
    Disparity_TemporalBlend(job.taskDisparity, job.leftRect, state.previousResult,
                            state.previousColour, job.motion, job.blendWeight);
  }
  Copy(job.taskDisparity, state.previousResult.view());
  Copy(job.leftRect, state.previousColour.view());
  state.firstFrame = false;
}

}  // namespace

PostProcessState::PostProcessState(Size matchingSize)
    : disparity(matchingSize / kGridReduction),
      mask(disparity.size()),
      guide(disparity.size()),
      confidence(disparity.size()),
      fillDistance(disparity.size()),
      faceBand(disparity.size()),
      beforeSolve(disparity.size()),
      previousDisparity(disparity.size()),
      previousGuide(disparity.size()),
      previousResult(matchingSize),
      previousColour(matchingSize) {}

std::optional<GridFaces> CvpDepthEngine_CleanGrid(PostProcessState& state, const DepthJob& job,
                                                  int maxDisparity) {
  const int nearLevel = InvertIntoLevels(state.disparity, state.mask, maxDisparity);
  const float invalidShare = OpenMask(state.mask);
  if (invalidShare > 1 - kLeastValidShare) return std::nullopt;

  GridFaces faces = FaceShaping_Place(job.faces, job.frameSize, state.mask.size());
  const Cuts cuts = FindCuts(state.disparity, state.mask, nearLevel, invalidShare, job.degree);
  ReplaceInvalid(state, cuts, faces.orientation);
  return faces;
}

void CvpDepthEngine_ClampOutliers(Plane8& disparity) {
  const image::LevelRange kept =
      image::Histogram_Trim(HistogramOf(disparity), disparity.size().area() / kFinalDivisor);
  for (uint8_t& d : disparity.pixels()) {
    d = std::max(std::max(std::min<int>(d, kept.high), kept.low) - kFinalOffset, 0);
  }
}

bool CvpDepthEngine_PostProcess(PostProcessState& state, DepthJob& job, int maxDisparity) {
  if (!AdmitPair(job)) return false;

  const std::optional<GridFaces> faces = CvpDepthEngine_CleanGrid(state, job, maxDisparity);
  if (!faces) {
    if (state.firstFrame) return false;
    Copy(state.previousResult, job.taskDisparity.view());
    return true;
  }
  RefineGrid(state, job, *faces, maxDisparity);
  CvpDepthEngine_ClampOutliers(state.disparity);
  Publish(state, job);
  return true;
}

}  // namespace nimbrel::stereo

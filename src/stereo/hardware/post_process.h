// From the vision processor's raw disparity to a clean, steady map.
#pragma once

#include <optional>

#include "base/plane.h"
#include "stereo/depth_task.h"
#include "stereo/hardware/face_shaping.h"

namespace nimbrel::stereo {

// Most of the work is done on a grid with one point for this many matching pixels a side.
inline constexpr int kGridReduction = 3;

// The planes of the grid, and what one frame leaves for the next.
struct PostProcessState {
  explicit PostProcessState(Size matchingSize);

  // The input: in the processor's pixels, with a mask that is 255 where it is valid.
  Plane8 disparity;
  Plane8 mask;

  Plane<Triple8> guide;
  Plane<float> confidence;
  Plane8 fillDistance;
  Plane8 faceBand;
  Plane8 beforeSolve;

  bool firstFrame = true;    // Until it is over, the planes below hold nothing.
  Plane8 previousDisparity;  // As blended, before the solve.
  Plane<Triple8> previousGuide;
  Plane8 previousResult;  // At the matching size, like the next.
  Plane<Triple8> previousColour;
};

// The stages of the chain, which CvpDepthEngine_PostProcess runs in this order, as far as tests
// look into them.
//
// Masks the raw disparity's outliers, turns it into levels, cuts off the nearest and the farthest
// of the valid levels, and fills what is then invalid, with the confidence that the solver needs.
// Nothing, and a grid that nothing else may use, when more than three quarters of it are invalid.
std::optional<GridFaces> CvpDepthEngine_CleanGrid(PostProcessState& state, const DepthJob& job,
                                                  int maxDisparity);

// Clips the levels to all but their nearest and farthest 32nd, and moves them a little nearer.
void CvpDepthEngine_ClampOutliers(Plane8& disparity);

// Writes job.taskDisparity, in which smaller is nearer and 255 levels span the `maxDisparity` (1 to
// 255) that were searched. When more than three quarters of the input are invalid, that is the
// previous result again. False, with nothing written, if there is none or a camera is covered.
[[nodiscard]] bool CvpDepthEngine_PostProcess(PostProcessState& state, DepthJob& job,
                                              int maxDisparity);

}  // namespace nimbrel::stereo

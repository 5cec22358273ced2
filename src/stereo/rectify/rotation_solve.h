// Fitting the rotation model to matches.
#pragma once

#include <optional>
#include <span>

#include "stereo/rectify/rotation_model.h"

namespace nimbrel::stereo {

struct RotationFit {
  RotationParams params{};
  double residual = 0;  // The root mean square distance of the matches, in pixels.
};

// Damped Gauss-Newton steps from no rotation at all, until the residual is below `tolerance` or
// stops falling.
RotationFit levenbergMarquardt(std::span<const FeatureMatch> matches, Size size, int maxIterations,
                               double tolerance);

// One attempt at a rectification.
struct RectifyState {
  RotationFit fit;
  std::optional<HomographyPair> homographies;  // None when the fit ran out of memory.
};

enum class SolveStatus {
  kRejected = 0,
  kAccepted = 1,
  kNewBest = 2,  // The fit is close to no rotation, and has lowered `bestResidual` to its own.
};

// Rejects fewer than seven matches, an empty size and a fit that is not finite; and, with a
// message, one that turns the main camera or changes the focal length by more than a phone's
// cameras could.
SolveStatus RectifyState_Solve(RectifyState& state, std::span<const FeatureMatch> matches,
                               Size size, float& bestResidual);

// False, and two identities, when the state holds none.
inline bool RectifyState_GetHomographies(const RectifyState& state, HomographyPair& out) {
  out = state.homographies.value_or(HomographyPair{});
  return state.homographies.has_value();
}

}  // namespace nimbrel::stereo

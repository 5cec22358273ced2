/*
 * Fits the rotation model to matches and decides whether the result is usable. RectifyState_Solve
 * runs the fit through rectifyEstimate, which also turns the parameters into homographies, and
 * then sorts the outcome by finiteness, angles and residual. The fit itself, levenbergMarquardt,
 * keeps an Estimate and the NormalEquations of the same point together and tries damped steps: a
 * success replaces both, a failure only raises the damping, and too small a gain ends the search.
 */
#include "stereo/rectify/rotation_solve.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

using Matches = std::span<const FeatureMatch>;

constexpr size_t kFewestMatches = 7;
constexpr int kMaxIterations = 100;
constexpr double kTolerance = 0.1;  // Pixels.

constexpr double kLargeAngle = 0.1;  // Radians.
constexpr double kModestFocalExponent = 0.1;
constexpr double kLargestFocalExponent = 0.4;

constexpr double kWeakParam = 1e-9;  // Of the strongest one's curvature.
constexpr double kFlatGradient = 1e-15;
constexpr double kStandstill = 1e-5;
constexpr double kFirstDamping = 0.1;  // Of the strongest curvature.
constexpr double kFastestRelief = 0.3333;
constexpr double kLeftRollDecay = 0.2;  // Every step also levels the main picture by this much.

// The model linearised at one point.
struct NormalEquations {
  zebMat curvature;
  zebVector gradient = zebVector(kRotationParamCount);
  double strongest = 0;     // The largest curvature of a single parameter.
  std::vector<int> active;  // The parameters on which the matches have any hold.
};

// The limit depends on the largest diagonal element of all, hence two passes. A parameter without
// effect on the residuals would make the undamped system singular. If all curvatures are 0, the
// strict comparison leaves `active` empty.
void removeWeakParams(NormalEquations& equations) {
  for (int k = 0; k < kRotationParamCount; ++k) {
    equations.strongest = std::max(equations.strongest, equations.curvature(k, k));
  }
  for (int k = 0; k < kRotationParamCount; ++k) {
    if (equations.curvature(k, k) > kWeakParam * equations.strongest) equations.active.push_back(k);
  }
}

RotationParams restoreParams(const NormalEquations& equations, const zebVector& activeValues) {
  RotationParams all{};
  for (size_t i = 0; i < activeValues.size(); ++i) all[equations.active[i]] = activeValues[i];
  return all;
}

NormalEquations Linearise(const zebMat& jacobian, const zebVector& residuals) {
  const zebMat transposed = jacobian.Transposed();
  NormalEquations equations;
  equations.curvature = transposed * jacobian;
  STEREOMATCH_zebMatMulVector(transposed, residuals, equations.gradient);
  removeWeakParams(equations);
  return equations;
}

// To be subtracted from the parameters. A singular system gives the gradient itself.
RotationParams DampedStep(const NormalEquations& equations, double damping) {
  const std::vector<int>& active = equations.active;
  const auto count = static_cast<int>(active.size());
  zebMat damped(count, count);
  zebVector gradient(count);
  for (int r = 0; r < count; ++r) {
    for (int c = 0; c < count; ++c) damped(r, c) = equations.curvature(active[r], active[c]);
    damped(r, r) += damping;
    gradient[r] = equations.gradient[active[r]];
  }
  return restoreParams(equations, solveLU(std::move(damped), gradient).value_or(gradient));
}

RotationParams AfterStep(const RotationParams& params, const RotationParams& step) {
  RotationParams next;
  std::ranges::transform(params, step, next.begin(), std::minus());
  // The decay is taken from the old roll: with a roll of 0.05 and a step of 0.01, the next roll is
  // 0.05 - 0.01 - 0.01 = 0.03.
  next[kLeftRoll] -= kLeftRollDecay * params[kLeftRoll];
  return next;
}

double ExpectedGain(const NormalEquations& equations, const RotationParams& step, double damping) {
  double gain = 0;
  for (int k = 0; k < kRotationParamCount; ++k) {
    gain += 0.5 * step[k] * (equations.gradient[k] + damping * step[k]);
  }
  return gain;
}

struct Estimate {
  Estimate(Matches matches, Size size, const RotationParams& at)
      : params(at),
        residuals(computeResiduals(matches, size, at)),
        cost(STEREOMATCH_zebVecSqNorm(residuals)) {}

  double count() const { return static_cast<double>(residuals.size()); }
  double residual() const { return std::sqrt(cost / count()); }

  // Keep this order: members are initialised as declared, and `cost` is computed from `residuals`.
  RotationParams params;
  zebVector residuals;
  double cost;
};

// Once a fit is good, a step must gain something, and must not buy a little with a large angle.
bool IsWorthTaking(const Estimate& from, const Estimate& to) {
  constexpr double kLeastGainPerMatch = 0.001, kAngleGrowth = 0.025, kSmallRelativeGain = 0.1;
  const double gain = from.cost - to.cost;
  // The gain loses its fraction first. With 500 matches the limit is 0.5: a gain of 0.9 counts as
  // 0 and fails, while 1.2 counts as 1 and passes.
  if (std::abs(std::trunc(gain)) <= kLeastGainPerMatch * to.count()) return false;
  if (gain >= kSmallRelativeGain * std::max(to.cost, to.count())) return true;
  // The loop ends before the focal exponent, the last parameter. Going from 0.09 to 0.12 is
  // refused, as the angle is above 0.1 and grew by 0.03; from 0.11 to 0.12 is allowed.
  for (int k = 0; k < kFocalExponent; ++k) {
    const double angle = std::abs(to.params[k]);
    if (angle > kLargeAngle && angle - std::abs(from.params[k]) > kAngleGrowth) return false;
  }
  return true;
}

RectifyState rectifyEstimate(Matches matches, Size size) {
  try {
    const RotationFit fit = levenbergMarquardt(matches, size, kMaxIterations, kTolerance);
    return {fit, computeHomographies(fit.params, size)};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

RotationFit levenbergMarquardt(Matches matches, Size size, int maxIterations, double tolerance) {
  const auto linearise = [&](const Estimate& at) {
    return Linearise(computeJacobian(matches, size, at.params), at.residuals);
  };
  // The added constant keeps the limit above 0 when `value` is 0: a change then counts as nothing
  // below 1e-10.
  const auto isNothingBeside = [](double change, double value) {
    return change < (value + kStandstill) * kStandstill;
  };
  const size_t goodCost = 2 * matches.size() / 3;

  Estimate current(matches, size, {});
  NormalEquations equations = linearise(current);
  double damping = kFirstDamping * equations.strongest;
  double dampingGrowth = 2;
  bool good = false;

  for (int i = 0; i < maxIterations; ++i) {
    if (current.cost < Square(tolerance) * current.count()) break;
    if (STEREOMATCH_zebVecSqNorm(equations.gradient) < kFlatGradient) break;
    const RotationParams step = DampedStep(equations, damping);
    if (isNothingBeside(STEREOMATCH_zebVecSqNorm(step), Square(current.params[kFocalExponent])))
      break;
    Estimate next(matches, size, AfterStep(current.params, step));
    if (isNothingBeside(std::abs(current.cost - next.cost), current.cost)) break;

    const double gainRatio = (current.cost - next.cost) / ExpectedGain(equations, step, damping);
    // Written as a negation so that a NaN ratio also counts as a failure. The equations still hold
    // at the unmoved point, so only the damping changes: three failures in a row multiply it by 2,
    // 4 and 8.
    if (!(gainRatio > 0)) {
      damping *= dampingGrowth;
      dampingGrowth *= 2;
      continue;
    }
    if (good && !IsWorthTaking(current, next)) return {current.params, next.residual()};
    // Set after the test above, so the step that first reaches a good cost is itself taken without
    // that test. It must read `next` before the move.
    good = good || next.cost <= static_cast<double>(goodCost);
    current = std::move(next);
    equations = linearise(current);
    // A ratio of 0.5 leaves the damping as it is, 0.1 raises it by about half (1 + 0.8^3 = 1.512),
    // and 1 would give 0, which the floor turns into a third.
    damping *= std::max(1 - std::pow(2 * gainRatio - 1, 3), kFastestRelief);
    dampingGrowth = 2;
  }
  return {current.params, current.residual()};
}

SolveStatus RectifyState_Solve(RectifyState& state, Matches matches, Size size,
                               float& bestResidual) {
  if (matches.size() < kFewestMatches || size.empty()) return SolveStatus::kRejected;
  state = rectifyEstimate(matches, size);
  if (!state.homographies) return SolveStatus::kAccepted;
  // Has to precede the limits below: comparisons with NaN are false, so such a fit would pass them
  // as accepted.
  if (!std::isfinite(state.fit.residual) || !IsFinite(state.homographies->left) ||
      !IsFinite(state.homographies->right)) {
    return SolveStatus::kRejected;
  }

  const double roll = std::abs(state.fit.params[kLeftRoll]);
  const double exponent = std::abs(state.fit.params[kFocalExponent]);
  if (roll > kLargeAngle || exponent > kLargestFocalExponent) {
    std::puts("Rotatin angle is too big, maybe error!");
    return SolveStatus::kRejected;
  }
  // The limit on the exponent is stricter here: 0.2 is accepted but leaves `bestResidual` alone,
  // however small the residual.
  if (roll < kLargeAngle && exponent < kModestFocalExponent && state.fit.residual < bestResidual) {
    bestResidual = static_cast<float>(state.fit.residual);
    return SolveStatus::kNewBest;
  }
  return SolveStatus::kAccepted;
}

}  // namespace nimbrel::stereo

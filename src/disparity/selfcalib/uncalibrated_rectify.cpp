/*
 * Fits a RectifyModel to point matches by damped least squares, and measures the disparities that
 * the fitted homographies leave. Solve runs the search: an Estimate ties a parameter set to its
 * residuals and squared error, and NormalEquations, built at the current Estimate, proposes the
 * next set for a given damping. SelfCalib_Rectify turns the final set into homographies and an
 * error for each match. SelfCalib_DisparityRange is a separate pass that maps the matches through
 * such homographies, keeps those whose rows agree and trims their sorted disparities to
 * whole-number bounds.
 */
#include "disparity/selfcalib/uncalibrated_rectify.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "base/numeric.h"
#include "geometry/lu.h"

namespace nimbrel::disparity {
namespace {

using FloatMatrix = geometry::Matrix<float>;
using FloatVector = std::vector<float>;

constexpr int kMaxTrials = 300;
constexpr float kGoodSquaredError = 0.01f;  // For each match: 0.1 pixel.
// Relative to the current error: at a squared error of 50, a change of 0.005 or less ends the fit.
constexpr float kStalledChange = 1e-4f;
constexpr float kFirstDamping = 1e-3f;
constexpr float kDampingFactor = 10;
constexpr float kWeakCurvature = 1e-9f;  // Against the strongest parameter's.

constexpr float kTightRowError = 1.5f;
constexpr float kLooseRowError = 3;
constexpr float kTightShare = 0.7f;
constexpr size_t kTrimmed = 2;

float Dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.f);
}

// The Gauss-Newton system at one point, for the parameters that the residuals depend on.
class NormalEquations {
 public:
  NormalEquations(const FloatMatrix& transposedJacobian, const FloatVector& residuals)
      : free_(DropWeakParams(transposedJacobian)) {
    const int count = static_cast<int>(free_.size());
    const auto row = [&](int i) { return transposedJacobian.row(free_[i]); };
    curvature_ = FloatMatrix(count, count);
    for (int i = 0; i < count; ++i) {
      descent_.push_back(-Dot(row(i), residuals));
      for (int j = 0; j <= i; ++j) curvature_(i, j) = curvature_(j, i) = Dot(row(i), row(j));
    }
  }

  // Nothing when the damped system is singular.
  std::optional<FloatVector> StepFrom(FloatVector parameters, float damping) const {
    FloatMatrix damped = curvature_;
    // Damping scales the diagonal instead of adding to it, so it suits parameters of any unit, but
    // a zero there stays zero. DropWeakParams therefore has to take such parameters out first.
    for (int i = 0; i < damped.rows(); ++i) damped(i, i) *= 1 + damping;
    const auto lu = geometry::Lu<float>::Factor(std::move(damped));
    if (!lu) return std::nullopt;
    const FloatVector step = lu->Solve(descent_);
    // The step has one entry for each kept parameter, and free_ maps it back. Dropped parameters
    // keep their value.
    for (size_t i = 0; i < free_.size(); ++i) parameters[free_[i]] += step[i];
    return parameters;
  }

 private:
  static std::vector<int> DropWeakParams(const FloatMatrix& transposedJacobian) {
    FloatVector curvatures(transposedJacobian.rows());
    float strongest = 0;
    for (int k = 0; k < transposedJacobian.rows(); ++k) {
      curvatures[k] = Dot(transposedJacobian.row(k), transposedJacobian.row(k));
      strongest = std::max(strongest, curvatures[k]);
    }
    std::vector<int> kept;
    for (int k = 0; k < transposedJacobian.rows(); ++k) {
      // The negated test keeps a curvature that is not a number. If all are zero, it keeps them
      // all too, and StepFrom then finds the system singular.
      if (!(curvatures[k] < strongest * kWeakCurvature)) kept.push_back(k);
    }
    return kept;
  }

  std::vector<int> free_;
  FloatMatrix curvature_;
  FloatVector descent_;
};

struct Estimate {
  Estimate(const RectifyModel& model, FloatVector at)
      : parameters(std::move(at)),
        residuals(model.Residuals(parameters)),
        squaredError(Dot(residuals, residuals)) {}

  // Members are built in this order, which matters: residuals reads the stored parameters, as the
  // argument has been moved from, and squaredError reads residuals.
  FloatVector parameters;
  FloatVector residuals;
  float squaredError;
};

Estimate Solve(const RectifyModel& model) {
  const auto linearise = [&](const Estimate& at) {
    return NormalEquations(model.TransposedJacobian(at.parameters), at.residuals);
  };
  // With 200 matches, a squared error of 2 is enough. The priors add to the error but not to the
  // count.
  const float goodEnough = kGoodSquaredError * static_cast<float>(model.matchCount());
  Estimate current(model, model.initial());
  NormalEquations equations = linearise(current);
  float damping = kFirstDamping;
  // Rejected trials use up the limit too. A start whose error is not a number fails the comparison
  // and is returned as it is.
  for (int trial = 0; trial < kMaxTrials && current.squaredError > goodEnough; ++trial) {
    std::optional<FloatVector> moved = equations.StepFrom(current.parameters, damping);
    if (moved && model.Allows(*moved)) {
      Estimate next(model, std::move(*moved));
      const float change = next.squaredError - current.squaredError;
      // Such a small change ends the search even if it is a gain, and the new estimate is then
      // dropped.
      if (std::abs(change) <= kStalledChange * current.squaredError) break;
      if (change < 0) {  // An error that is not a number is no improvement.
        current = std::move(next);
        // The system belongs to one point, so it is rebuilt only after a move. A rejected trial
        // reuses it with ten times the damping, which shortens the step.
        equations = linearise(current);
        damping /= kDampingFactor;
        continue;
      }
    }
    damping *= kDampingFactor;
  }
  return current;
}

PointF Apply(const geometry::Mat3f& homography, float x, float y) {
  const geometry::Vec3<float> mapped = homography * geometry::Vec3<float>{x, y, 1};
  return {mapped[0] / mapped[2], mapped[1] / mapped[2]};
}

struct AlignedMatches {
  int count = 0;
  FloatVector disparities;  // Rising; those that are not numbers are only counted.
};

AlignedMatches Within(float rowError, std::span<const PointMatch> matches,
                      const HomographyPair& homographies) {
  AlignedMatches aligned;
  for (const PointMatch& match : matches) {
    const PointF left = Apply(homographies.left, match.x1, match.y1);
    const PointF right = Apply(homographies.right, match.x2, match.y2);
    if (std::abs(left.y - right.y) > rowError) continue;
    ++aligned.count;
    // Sorting needs a strict order, which values that are not numbers would break.
    if (!std::isnan(left.x - right.x)) aligned.disparities.push_back(left.x - right.x);
  }
  std::ranges::sort(aligned.disparities);
  return aligned;
}

DisparityRange Trim(const FloatVector& sorted, size_t below, size_t above) {
  DisparityRange range = {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  // Both ends round outwards. Of ten values with two trimmed at each end, the bounds come from
  // indices 2 and 7. The size tests also keep the unsigned index below from wrapping.
  if (sorted.size() > below) range.min = Saturate<int>(std::floor(sorted[below]));
  if (sorted.size() > above)
    range.max = Saturate<int>(std::ceil(sorted[sorted.size() - 1 - above]));
  return range;
}

}  // namespace

Rectification SelfCalib_Rectify(std::span<const PointMatch> matches, Size size,
                                CameraFreedom freedom, float focal) {
  const RectifyModel model(matches, size, freedom, focal);
  const Estimate best = Solve(model);
  // With no matches this divides by zero and gives infinity or NaN, which the negated test in
  // SelfCalib_Run turns down.
  return {model.Homographies(best.parameters),
          std::sqrt(best.squaredError / static_cast<float>(model.matchCount()))};
}

DisparityRange SelfCalib_DisparityRange(std::span<const PointMatch> matches,
                                        const HomographyPair& homographies) {
  const AlignedMatches tight = Within(kTightRowError, matches, homographies);
  // Of 100 matches, 80 in the tight band settle the range, while 60 lead to the loose pass. An
  // empty list passes as 0 >= 0, and Trim then leaves both ends at their limits.
  if (static_cast<float>(tight.count) >= kTightShare * static_cast<float>(matches.size())) {
    return Trim(tight.disparities, kTrimmed, kTrimmed);
  }
  return Trim(Within(kLooseRowError, matches, homographies).disparities, kTrimmed, 0);
}

}  // namespace nimbrel::disparity

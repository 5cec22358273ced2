#include "disparity/selfcalib/self_calibration.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "base/numeric.h"
#include "disparity/selfcalib/corner_tracks.h"
#include "disparity/selfcalib/ransac.h"
#include "disparity/selfcalib/uncalibrated_rectify.h"

namespace nimbrel::disparity {
namespace {

constexpr int kRansacSamples = 300;
constexpr float kMaxResidual = 5;  // Pixels.

// A corner that moves less than this, across and along the rows, shows no parallax.
constexpr float kLeastShift = 0.5f;  // Pixels.

// So it is with one picture handed in twice, or a scene too far away to give depth. Such a pair
// lines up perfectly, which the tracks' row filter has to let through for pairs that do show depth.
bool NothingMoves(std::span<const PointMatch> matches) {
  return std::ranges::none_of(matches, [](const PointMatch& match) {
    return std::abs(match.x1 - match.x2) >= kLeastShift ||
           std::abs(match.y1 - match.y2) >= kLeastShift;
  });
}

void DropLongTracks(int maxShift, std::vector<PointMatch>& matches) {
  const float maxLength = static_cast<float>(maxShift) * std::numbers::sqrt2_v<float>;
  std::erase_if(matches, [&](const PointMatch& match) {
    return !(std::sqrt(Square(match.x1 - match.x2) + Square(match.y1 - match.y2)) <= maxLength);
  });
}

// The matches that lie within a pixel of one epipolar geometry.
std::vector<PointMatch> Inliers(ParallelEngine* pool, const std::vector<PointMatch>& matches,
                                Size size) {
  if (std::ssize(matches) < kMinRansacMatches) return {};
  const float pixel = 1 / std::sqrt(static_cast<float>(size.area()));
  const auto x = [&](float value) { return (value - size.width * 0.5f) * pixel; };
  const auto y = [&](float value) { return (value - size.height * 0.5f) * pixel; };
  std::vector<PointMatch> normalised = matches;
  for (PointMatch& match : normalised) match = {x(match.x1), y(match.y1), x(match.x2), y(match.y2)};

  std::vector<PointMatch> inliers;
  if (const auto fit = SelfCalib_Ransac8Point(pool, normalised, kRansacSamples, pixel)) {
    for (int index : fit->inliers) inliers.push_back(matches[index]);
  }
  return inliers;
}

geometry::Mat3d WithUnitCorner(const geometry::Mat3f& homography) {
  geometry::Mat3d scaled = homography.Cast<double>();
  for (double& value : scaled.values) value /= homography(2, 2);
  return scaled;
}

}  // namespace

Status SelfCalib_Run(ParallelEngine* pool, ConstView8 left, ConstView8 right, int maxShift,
                     float focal, SelfCalibration& result) {
  result.left = result.right = geometry::Mat3_Identity<double>();

  std::vector<PointMatch> matches = SelfCalib_TrackCorners(pool, left, right);
  DropLongTracks(maxShift, matches);
  if (NothingMoves(matches)) return Status::kBadState;
  const std::vector<PointMatch> inliers = Inliers(pool, matches, left.size());
  if (inliers.empty()) return Status::kBadState;

  const Rectification fit =
      SelfCalib_Rectify(inliers, left.size(), CameraFreedom::kNineParameters, focal);
  const SelfCalibration found = {WithUnitCorner(fit.homographies.left),
                                 WithUnitCorner(fit.homographies.right),
                                 SelfCalib_DisparityRange(inliers, fit.homographies)};
  if (!(fit.rms <= kMaxResidual) || !IsFinite(found.left) || !IsFinite(found.right)) {
    return Status::kBadState;
  }
  result = found;
  return Status::kOk;
}

}  // namespace nimbrel::disparity

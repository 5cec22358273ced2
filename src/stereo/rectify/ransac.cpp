#include "stereo/rectify/ransac.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "base/numeric.h"
#include "geometry/svd.h"

namespace nimbrel::stereo {
namespace {

using geometry::Mat3d;
using geometry::Vec3;
using Matches = std::span<const FeatureMatch>;

constexpr int kMaxSamples = 100;

class Sampler {
 public:
  explicit Sampler(Matches matches) : matches_(matches) {}

  // Different matches; nothing when one of them takes more than `maxDraws` attempts.
  template <size_t kCount>
  std::optional<std::array<FeatureMatch, kCount>> Draw(int maxDraws) {
    std::array<size_t, kCount> indices;
    std::array<FeatureMatch, kCount> sample;
    for (size_t i = 0; i < kCount; ++i) {
      int draws = 0;
      do {
        if (++draws > maxDraws) return std::nullopt;
        indices[i] = NextIndex();
      } while (std::count(indices.begin(), indices.begin() + i, indices[i]) != 0);
      sample[i] = matches_[indices[i]];
    }
    return sample;
  }

 private:
  // Only the 15 bits that are used feed back, so the sequence soon repeats.
  size_t NextIndex() {
    state_ = (state_ * 214013 + 2531011) >> 16 & 0x7fff;
    return state_ % matches_.size();
  }

  Matches matches_;
  uint32_t state_ = 20151314;
};

// The largest set of matches that a model has explained so far.
class Consensus {
 public:
  // A set counts only when it is larger than `floor`.
  Consensus(Matches matches, std::span<uint8_t> inliers, int floor)
      : matches_(matches), inliers_(inliers), floor_(floor) {}

  // Whether the model is the new best.
  template <typename Agrees>
  bool Offer(Agrees agrees) {
    const auto count = static_cast<int>(std::ranges::count_if(matches_, agrees));
    if (count <= std::max(size_, floor_)) return false;
    size_ = count;
    if (!inliers_.empty()) std::ranges::transform(matches_, inliers_.begin(), agrees);
    return true;
  }

  double share() const { return size_ / static_cast<double>(matches_.size()); }
  bool convincing() const { return size_ > 2 * std::ssize(matches_) / 3; }

 private:
  Matches matches_;
  std::span<uint8_t> inliers_;
  int floor_;
  int size_ = 0;
};

bool AreValid(double threshold, double passRatio) {
  return threshold > 0 && passRatio > 0 && passRatio < 1;
}

// The a, b, c of y2 = a x1 + b y1 + c, through the normal equations in single precision.
Vec3<float> FitPlane(Matches sample) {
  geometry::Mat3f normal;
  Vec3<float> moments{};
  for (const FeatureMatch& match : sample) {
    const Vec3<double> point = {match.x1, match.y1, 1};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        normal(r, c) = static_cast<float>(normal(r, c) + point[r] * point[c]);
      }
      moments[r] = static_cast<float>(moments[r] + point[r] * match.y2);
    }
  }
  return geometry::Mat3_Inverse(normal) * moments;
}

// The real roots of c[3] x^3 + c[2] x^2 + c[1] x + c[0]; none unless it is a true cubic.
std::vector<double> CubicRoots(const std::array<double, 4>& c) {
  if (c[3] == 0) return {};
  const double a2 = c[2] / c[3], a1 = c[1] / c[3], a0 = c[0] / c[3];
  const double q = (a2 * a2 - 3 * a1) / 9;
  const double r = (2 * a2 * a2 * a2 - 9 * a2 * a1 + 27 * a0) / 54;
  const double excess = r * r - q * q * q;
  if (excess >= 0) {
    const double u = -std::copysign(std::cbrt(std::abs(r) + std::sqrt(excess)), r);
    return {(u == 0 ? 0 : u + q / u) - a2 / 3};
  }
  const double angle = std::acos(r / std::sqrt(q * q * q));
  const auto root = [&](int turns) {
    return -2 * std::sqrt(q) * std::cos((angle + 2 * std::numbers::pi * turns) / 3) - a2 / 3;
  };
  return {root(0), root(1), root(2)};
}

// The coefficients of det(base + x * slope). A determinant is linear in each row, so every way of
// taking n rows from `slope` adds to the coefficient of x^n.
std::array<double, 4> DeterminantCubic(const Mat3d& base, const Mat3d& slope) {
  std::array<double, 4> coefficients{};
  for (unsigned choice = 0; choice < 8; ++choice) {
    Mat3d mixed;
    for (int i = 0; i < 9; ++i) mixed[i] = (choice >> (i / 3) & 1) != 0 ? slope[i] : base[i];
    coefficients[std::popcount(choice)] += geometry::Mat3_Determinant(mixed);
  }
  return coefficients;
}

// The one to three singular matrices that seven matches satisfy.
std::vector<Mat3d> FundamentalsOf(Matches sample) {
  geometry::Matrix<double> system(9, 9);
  for (int row = 0; const FeatureMatch& match : sample) {
    const Vec3<double> p1 = {match.x1, match.y1, 1}, p2 = {match.x2, match.y2, 1};
    for (int i = 0; i < 9; ++i) system(row, i) = p2[i / 3] * p1[i % 3];
    ++row;
  }
  const geometry::Matrix<double> v = geometry::ComputeSvd(std::move(system)).v;
  Mat3d base, slope;
  for (int i = 0; i < 9; ++i) {
    base[i] = v(i, 8);
    slope[i] = v(i, 7) - v(i, 8);
  }

  std::vector<Mat3d> candidates;
  for (double root : CubicRoots(DeterminantCubic(base, slope))) {
    const Mat3d f = base + slope * root;
    candidates.push_back(std::abs(f[8]) > geometry::kNegligible ? f * (1 / f[8]) : f);
  }
  return candidates;
}

// The squared distances of both points from their epipolar lines, added.
double EpipolarError(const Mat3d& f, const FeatureMatch& match) {
  const Vec3<double> p1 = {match.x1, match.y1, 1}, p2 = {match.x2, match.y2, 1};
  const Vec3<double> line2 = f * p1, line1 = geometry::Mat3_Transpose(f) * p2;
  const auto inverseNorm = [](const Vec3<double>& l) { return 1 / (Square(l[0]) + Square(l[1])); };
  return Square(geometry::Dot(p2, line2)) * (inverseNorm(line2) + inverseNorm(line1));
}

// How many samples of seven hold a clean one with the given certainty.
int SamplesNeeded(double inlierShare, double certainty) {
  constexpr double kMargin = std::numeric_limits<float>::epsilon();
  const double spoilt = std::clamp(1 - std::pow(inlierShare, 7), kMargin, 1 - kMargin);
  return Saturate<int>(std::log(1 - certainty) / std::log(spoilt) + 0.5);
}

}  // namespace

Status FMatrix_RANSAC_3_Point(Matches matches, std::span<uint8_t> inliers, double threshold,
                              double passRatio) {
  constexpr int kSampleSize = 3, kMaxDraws = 300, kMinSamples = 22;
  constexpr float kBand = 1;
  if (!AreValid(threshold, passRatio) || inliers.size() != matches.size()) {
    return Status::kInvalidArgument;
  }
  if (matches.size() < kSampleSize) return Status::kOk;

  Sampler sampler(matches);
  Consensus best(matches, inliers, 0);
  for (int drawn = 1; drawn <= kMaxSamples; ++drawn) {
    const auto sample = sampler.Draw<kSampleSize>(kMaxDraws);
    if (!sample) continue;
    const Vec3<float> plane = FitPlane(*sample);
    best.Offer([&](const FeatureMatch& match) {
      const double expected = plane[0] * double{match.x1} + plane[1] * double{match.y1} + plane[2];
      return static_cast<float>(std::abs(expected - match.y2)) < kBand;
    });
    if (drawn >= kMinSamples && best.convincing()) break;
  }
  return Status::kOk;
}

Status FMatrix_RANSAC(Matches matches, std::span<uint8_t> inliers, Mat3d& fundamental,
                      double threshold, double passRatio) {
  constexpr int kSampleSize = 7, kMaxDraws = 100, kMinSamples = 7;
  if (!AreValid(threshold, passRatio) || (!inliers.empty() && inliers.size() != matches.size())) {
    return Status::kInvalidArgument;
  }
  if (matches.size() < kSampleSize) return Status::kOk;

  Sampler sampler(matches);
  Consensus best(matches, inliers, kSampleSize - 1);
  for (int drawn = 1, limit = kMaxSamples; drawn <= limit; ++drawn) {
    const auto sample = sampler.Draw<kSampleSize>(kMaxDraws);
    if (!sample) continue;
    for (const Mat3d& f : FundamentalsOf(*sample)) {
      const auto agrees = [&](const FeatureMatch& match) {
        return EpipolarError(f, match) <= Square(threshold);
      };
      if (!best.Offer(agrees)) continue;
      fundamental = f;
      limit = std::min(limit, SamplesNeeded(best.share(), passRatio));
    }
    if (drawn >= kMinSamples && best.convincing()) break;
  }
  return Status::kOk;
}

}  // namespace nimbrel::stereo

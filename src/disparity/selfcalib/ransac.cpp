/*
 * Estimates a fundamental matrix from matches that may be wrong. Samples of eight matches are
 * drawn one after another on the calling thread, then fitted and scored in parallel, each in its
 * own Hypothesis. The first with the highest count wins, so neither the number of threads nor
 * their timing affects the result.
 */
#include "disparity/selfcalib/ransac.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <opencv2/core.hpp>

#include "base/numeric.h"
#include "geometry/svd.h"

namespace nimbrel::disparity {
namespace {

using geometry::Mat3f;
using FloatMatrix = geometry::Matrix<float>;

constexpr int kSampleSize = 8;
// Eight equations fix the nine entries up to their common scale.
constexpr int kUnknowns = 9;
constexpr int kBands = 4;

// Distinct indices, rising.
using Sample = std::array<int, kSampleSize>;

Sample Draw(cv::RNG& random, int count) {
  Sample sample;
  for (int drawn = 0; drawn < kSampleSize; ++drawn) {
    // A rank among the indices that are still free.
    int index = static_cast<int>((random.next() >> 3) % (count - drawn));
    int slot = 0;
    // Steps over the indices already taken, which are sorted. With 2 and 5 taken, rank 4 becomes 5
    // and then 6, the fifth of the free indices 0, 1, 3, 4, 6. The slot reached is also where the
    // new index belongs.
    for (; slot < drawn && index >= sample[slot]; ++slot) ++index;
    for (int i = drawn; i > slot; --i) sample[i] = sample[i - 1];
    sample[slot] = index;
  }
  return sample;
}

// Dropping the smallest singular value gives the closest matrix of rank two. That rank makes all
// epipolar lines of a picture meet in one point. Relies on the singular values falling.
std::optional<Mat3f> NearestOfRankTwo(const Mat3f& matrix) {
  const auto svd = geometry::ComputeSvd(FloatMatrix(matrix));
  if (!svd.converged) return std::nullopt;
  const Mat3f diagonal = {{svd.w[0], 0, 0, 0, svd.w[1], 0, 0, 0, 0}};
  return svd.u.ToMat3() * diagonal * Mat3_Transpose(svd.v.ToMat3());
}

std::optional<Mat3f> FitSample(std::span<const PointMatch> matches, const Sample& sample) {
  FloatMatrix design(kSampleSize, kUnknowns);
  for (int row = 0; row < kSampleSize; ++row) {
    const auto [x1, y1, x2, y2] = matches[sample[row]];
    // The factors of the matrix's entries, row by row, in right point * matrix * left point = 0.
    // The match (1, 2, 3, 4) gives 3, 6, 3, 4, 8, 4, 1, 2, 1.
    const std::array<float, kUnknowns> terms = {x1 * x2, y1 * x2, x2, x1 * y2, y1 * y2,
                                                y2,      x1,      y1, 1};
    std::ranges::copy(terms, design.row(row).begin());
  }
  const auto svd = geometry::ComputeSvd(std::move(design));
  if (!svd.converged) return std::nullopt;
  Mat3f nullVector;
  // The last right singular vector, which the eight rows map to 0 or closest to it.
  for (int i = 0; i < kUnknowns; ++i) nullVector[i] = svd.v(i, kUnknowns - 1);
  return NearestOfRankTwo(nullVector);
}

inline bool IsInlier(const Mat3f& fundamental, const PointMatch& match, float threshold) {
  const geometry::Vec3<float> line = fundamental * geometry::Vec3<float>{match.x1, match.y1, 1};
  const float residual = match.x2 * line[0] + match.y2 * line[1] + line[2];
  // Compares squared distances. The line (3, 4, -5) and the point (1, 1) give 4 / 25, a distance
  // of 0.4. If both line coefficients are 0 the quotient is infinite or NaN, and the match is no
  // inlier.
  return Square(residual) / (Square(line[0]) + Square(line[1])) < Square(threshold);
}

struct Hypothesis {
  Sample sample;
  Mat3f fundamental;
  int inlierCount = 0;
};

void Evaluate(std::span<const PointMatch> matches, float threshold, Hypothesis& hypothesis) {
  const std::optional<Mat3f> fitted = FitSample(matches, hypothesis.sample);
  // The count stays 0, so a failed fit cannot win against one with inliers.
  if (!fitted) return;
  const Mat3f fundamental = *fitted;
  int count = 0;
  for (const PointMatch& match : matches) count += IsInlier(fundamental, match, threshold);
  hypothesis.fundamental = fundamental;
  hypothesis.inlierCount = count;
}

}  // namespace

std::optional<EpipolarFit> SelfCalib_Ransac8Point(ParallelEngine* pool,
                                                  std::span<const PointMatch> matches,
                                                  int iterations, float threshold) {
  const int count = static_cast<int>(matches.size());
  if (count < kMinRansacMatches) {
    std::fputs("8-Point Ransac::error, more than 8 correspondences are needed.", stdout);
    return std::nullopt;
  }

  // All samples are drawn first, so that they can be judged in any order.
  std::vector<Hypothesis> hypotheses(std::max(iterations, 0));
  // The constant seed makes the samples repeatable.
  cv::RNG random(~uint64_t{0});
  for (Hypothesis& hypothesis : hypotheses) hypothesis.sample = Draw(random, count);
  ForBands(pool, kBands, iterations, [&](Rows band) {
    for (int i : band) Evaluate(matches, threshold, hypotheses[i]);
  });

  EpipolarFit fit;
  const auto best = std::ranges::max_element(hypotheses, {}, &Hypothesis::inlierCount);
  // No usable hypothesis is still a result, with an empty inlier list; nullopt is kept for too few
  // matches.
  if (best == hypotheses.end() || best->inlierCount == 0) return fit;
  fit.fundamental = best->fundamental;
  for (int i = 0; i < count; ++i) {
    // The same test as in Evaluate, so the list has as many entries as were counted there.
    if (IsInlier(fit.fundamental, matches[i], threshold)) fit.inliers.push_back(i);
  }
  return fit;
}

}  // namespace nimbrel::disparity

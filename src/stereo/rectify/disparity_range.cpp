#include "stereo/rectify/disparity_range.h"

#include <numeric>
#include <vector>

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr int kClusterRadius = 2;
constexpr int kCluster = 3;  // Matches within that radius.

template <typename DisparityOf>
DisparityRange RangeOfClusters(std::span<const FeatureMatch> matches, int span,
                               DisparityRange previous, int lowerCluster, int degree,
                               DisparityOf disparityOf) {
  const int half = span / 2;
  std::vector<int> histogram(span + 1);
  for (const FeatureMatch& match : matches) {
    ++histogram[half + std::clamp(Saturate<int>(disparityOf(match)), -half, half)];
  }

  // An end that is carried over is widened again on every frame, so it needs a bound.
  DisparityRange range = {std::clamp(previous.min, -span, span),
                          std::clamp(previous.max, -span, span)};
  bool lowerFound = false;
  for (int centre = kClusterRadius + 1; centre < span - kClusterRadius; ++centre) {
    const auto bin = histogram.begin() + centre;
    const int count = std::accumulate(bin - kClusterRadius, bin + kClusterRadius + 1, 0);
    if (count >= lowerCluster && !std::exchange(lowerFound, true)) {
      range.min = centre - half - kRangeMargin;
    }
    if (count >= kCluster) range.max = centre - half + kRangeMargin;
  }
  return NearestDisparities({range.min, range.max - 1}, kMaxDisparityCount, degree);
}

}  // namespace

DisparityRange StereoMatch_RangeFromMatches(std::span<const FeatureMatch> matches, int span,
                                            DisparityRange previous) {
  // Without a rectification nothing says which end is near; the far one is kept as at degree 1.
  return RangeOfClusters(matches, span, previous, kCluster, 1,
                         [](const FeatureMatch& match) { return match.x1 - match.x2; });
}

DisparityRange StereoMatch_RangeFromRectifiedMatches(std::span<const FeatureMatch> matches,
                                                     const HomographyPair& homographies, int span,
                                                     DisparityRange previous, int degree) {
  return RangeOfClusters(matches, span, previous, 2 * kCluster, degree,
                         [&](const FeatureMatch& match) {
                           return applyHomography(homographies.left, {match.x1, match.y1}).x -
                                  applyHomography(homographies.right, {match.x2, match.y2}).x;
                         });
}

}  // namespace nimbrel::stereo

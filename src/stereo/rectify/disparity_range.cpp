#include "stereo/rectify/disparity_range.h"

#include <numeric>
#include <vector>

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr int kClusterRadius = 2;
// Matches within that radius make a cluster, at either end alike: an end that needed more would
// come and go with the noise of the few matches of a far wall, and with it the subject in front.
constexpr int kCluster = 3;

// From the lowest to the highest cluster, widened by kRangeMargin, and cut to the
// kMaxDisparityCount nearest for a sensor turned by `degree`.
template <typename DisparityOf>
DisparityRange RangeOfClusters(std::span<const FeatureMatch> matches, int span,
                               DisparityRange previous, int degree, DisparityOf disparityOf) {
  const int half = span / 2;
  std::vector<int> histogram(span + 1);
  for (const FeatureMatch& match : matches) {
    ++histogram[half + std::clamp(Saturate<int>(disparityOf(match)), -half, half)];
  }

  // An end that is carried over is widened again on every frame, so it needs a bound.
  DisparityRange range = {std::clamp(previous.min, -span, span),
                          std::clamp(previous.max, -span, span)};
  // The first and last bins hold every match beyond half the span; they count like the others, so
  // that a subject nearer than that widens the range instead of vanishing from it.
  bool lowerFound = false;
  for (int centre = kClusterRadius; centre <= span - kClusterRadius; ++centre) {
    const auto bin = histogram.begin() + centre;
    if (std::accumulate(bin - kClusterRadius, bin + kClusterRadius + 1, 0) < kCluster) continue;
    if (!std::exchange(lowerFound, true)) range.min = centre - half - kRangeMargin;
    range.max = centre - half + kRangeMargin;
  }
  return SearchWindow{degree, {range.min, range.max - 1}, kMaxDisparityCount}.cut();
}

}  // namespace

DisparityRange StereoMatch_RangeFromMatches(std::span<const FeatureMatch> matches, int span,
                                            DisparityRange previous, int degree) {
  return RangeOfClusters(matches, span, previous, degree,
                         [](const FeatureMatch& match) { return match.x1 - match.x2; });
}

DisparityRange StereoMatch_RangeFromRectifiedMatches(std::span<const FeatureMatch> matches,
                                                     const HomographyPair& homographies, int span,
                                                     DisparityRange previous, int degree) {
  return RangeOfClusters(matches, span, previous, degree, [&](const FeatureMatch& match) {
    return applyHomography(homographies.left, {match.x1, match.y1}).x -
           applyHomography(homographies.right, {match.x2, match.y2}).x;
  });
}

}  // namespace nimbrel::stereo

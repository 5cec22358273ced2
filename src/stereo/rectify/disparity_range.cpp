#include "stereo/rectify/disparity_range.h"

#include <numeric>
#include <vector>

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr int kClusterRadius = 2;
// Matches within that radius. Both ends of a range need as many: when the lower end needed twice
// as many, a room whose far wall gave five or six of some twenty matches had its range begin at
// the wall on some estimates and at the person in front of it on others, whichever the noise gave.
// In a video the estimate at the last update then decided the whole session; with the range begun
// at the person, the person lay beyond the search and was blurred. A few stray matches instead
// make a range too deep, which keeps its near end.
constexpr int kCluster = 3;

// Before the cut to kMaxDisparityCount.
template <typename DisparityOf>
DisparityRange RangeOfClusters(std::span<const FeatureMatch> matches, int span,
                               DisparityRange previous, int lowerCluster, DisparityOf disparityOf) {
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
    const int count = std::accumulate(bin - kClusterRadius, bin + kClusterRadius + 1, 0);
    if (count >= lowerCluster && !std::exchange(lowerFound, true)) {
      range.min = centre - half - kRangeMargin;
    }
    if (count >= kCluster) range.max = centre - half + kRangeMargin;
  }
  return {range.min, range.max - 1};
}

}  // namespace

DisparityRange StereoMatch_RangeFromMatches(std::span<const FeatureMatch> matches, int span,
                                            DisparityRange previous) {
  const DisparityRange range =
      RangeOfClusters(matches, span, previous, kCluster,
                      [](const FeatureMatch& match) { return match.x1 - match.x2; });
  return {range.min, std::min(range.max, range.min + kMaxDisparityCount - 1)};
}

DisparityRange StereoMatch_RangeFromRectifiedMatches(std::span<const FeatureMatch> matches,
                                                     const HomographyPair& homographies, int span,
                                                     DisparityRange previous, int degree) {
  const DisparityRange range =
      RangeOfClusters(matches, span, previous, kCluster, [&](const FeatureMatch& match) {
        return applyHomography(homographies.left, {match.x1, match.y1}).x -
               applyHomography(homographies.right, {match.x2, match.y2}).x;
      });
  return SearchWindow{degree, range, kMaxDisparityCount}.cut();
}

}  // namespace nimbrel::stereo

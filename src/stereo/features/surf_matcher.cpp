/*
 * Matches two pictures by detecting keypoints in both, describing them and pairing the
 * descriptors. A pair has to pass two tests: the partner is the nearest in descriptor distance
 * among nearby keypoints of the same sign, and no other keypoint of the first picture is as near
 * to that partner. Distances are cut short once they exceed the best so far, which keeps the
 * exhaustive comparison affordable.
 */
#include "stereo/features/surf_matcher.h"

#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "stereo/features/fast_hessian.h"
#include "stereo/features/surf_descriptor.h"

namespace nimbrel::stereo {
namespace {

constexpr float kReach = 192;  // Pixels, the two axes added.

// Falls as the picture grows.
int ThresholdFor(Size size) {
  constexpr int64_t kAreaTimesQuotient = 659706976;
  constexpr int kQuotientToThreshold = 32;
  // The quotient is rounded down before it is scaled: 640 x 480 gives 2147 * 32 = 68704. The area
  // must not be 0.
  return Saturate<int>(kAreaTimesQuotient / size.area() * kQuotientToThreshold);
}

// The squared distance, or some value above `limit` as soon as it is certain to exceed that. Most
// pairs are told apart by their first third.
int64_t DistanceUpTo(const SurfDescriptor& a, const SurfDescriptor& b, int64_t limit) {
  // The descriptor's length must stay a multiple of 3, or the inner loop would run past its end. A
  // result up to `limit` is always the full sum.
  constexpr size_t kThird = std::tuple_size_v<SurfDescriptor> / 3;
  int64_t sum = 0;
  for (size_t first = 0; first < a.size() && sum <= limit; first += kThird) {
    for (size_t i = first; i < first + kThird; ++i) sum += Square<int64_t>(a[i] - b[i]);
  }
  return sum;
}

struct Partner {
  int index = kNoMatch;
  int64_t distance = std::numeric_limits<int64_t>::max();
};

// Of equally distant partners the first one wins. Offsets of 100 across and 92 down add up to 192
// and are already too far.
Partner BestPartner(const SurfKeypoint& keypoint, std::span<const SurfKeypoint> others) {
  Partner best;
  for (int i = 0; i < std::ssize(others); ++i) {
    const SurfKeypoint& other = others[i];
    const float apart = std::abs(keypoint.x - other.x) + std::abs(keypoint.y - other.y);
    if (other.traceSign != keypoint.traceSign || apart >= kReach) continue;
    const int64_t distance = DistanceUpTo(keypoint.descriptor, other.descriptor, best.distance);
    if (distance < best.distance) best = {i, distance};
  }
  return best;
}

}  // namespace

std::vector<SurfKeypoint> SurfMatcher_DetectDescribe(ConstView8 gray, int threshold) {
  IntegralImage integral;
  IntegralImage_Build(gray, integral);
  std::vector<SurfKeypoint> keypoints = FastHessian_DetectInBands(integral, threshold);
  SurfDescriptor_ComputeAll(integral, keypoints);
  return keypoints;
}

std::vector<int> SurfMatcher_MatchDescriptors(std::span<const SurfKeypoint> first,
                                              std::span<const SurfKeypoint> second) {
  std::vector<int> partners(first.size(), kNoMatch);
  for (size_t i = 0; i < first.size(); ++i) {
    const Partner partner = BestPartner(first[i], second);
    if (partner.index == kNoMatch) continue;
    const SurfKeypoint& chosen = second[partner.index];
    // The position is not checked here, so even a keypoint beyond kReach can veto the pair.
    // Identity is compared by address, since a different keypoint with an equal descriptor must
    // count as a rival. If two keypoints are both at distance 900 from the chosen one, neither
    // gets it; hence no index of `second` is given out twice.
    const auto isRival = [&](const SurfKeypoint& other) {
      return &other != &first[i] && other.traceSign == chosen.traceSign &&
             DistanceUpTo(other.descriptor, chosen.descriptor, partner.distance) <=
                 partner.distance;
    };
    if (std::ranges::none_of(first, isRival)) partners[i] = partner.index;
  }
  return partners;
}

std::vector<FeatureMatch> SurfMatcher_MatchPair(ConstView8 first, ConstView8 second) {
  std::vector<FeatureMatch> matches;
  // ThresholdFor divides by the area.
  if (first.empty()) return matches;
  // Both pictures use the first one's threshold, even if their sizes differ.
  const int threshold = ThresholdFor(first.size());
  const std::vector<SurfKeypoint> inFirst = SurfMatcher_DetectDescribe(first, threshold);
  const std::vector<SurfKeypoint> inSecond = SurfMatcher_DetectDescribe(second, threshold);
  const std::vector<int> partners = SurfMatcher_MatchDescriptors(inFirst, inSecond);
  for (size_t i = 0; i < partners.size(); ++i) {
    if (partners[i] == kNoMatch) continue;
    const SurfKeypoint& partner = inSecond[partners[i]];
    matches.push_back({inFirst[i].x, inFirst[i].y, partner.x, partner.y});
  }
  return matches;
}

}  // namespace nimbrel::stereo

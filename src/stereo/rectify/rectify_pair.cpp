#include "stereo/rectify/rectify_pair.h"

#include <cmath>
#include <cstdio>

#include "base/numeric.h"
#include "stereo/features/surf_matcher.h"
#include "stereo/pair_texture.h"
#include "stereo/rectify/disparity_range.h"
#include "stereo/rectify/ransac.h"
#include "stereo/rectify/rotation_solve.h"

namespace nimbrel::stereo {
namespace {

using Matches = std::span<const FeatureMatch>;

constexpr size_t kFewestMatches = 14;
constexpr size_t kFewestInliers = 8;
constexpr DisparityRange kFallbackRange = {-60, 20};
constexpr float kReusableResidual = 2;
constexpr float kAgeingPerFit = 0.5f;

// A pair taken while one camera's exposure has moved and the other's has not yet matches worse than
// a settled one, yet its matches can fit closely enough to become the best rectification, which
// then fixes the search range until the next reset. So a video waits for the cameras to agree
// again: it passes over a pair whose ratio of the two pictures' mean brightness departs from the
// rig's by more than kLargestBrightnessChange, either way, but not for more than
// kMostPairsPassedOver pairs, half a second, after which the new ratio counts as the rig's own. A
// steady difference between the cameras' gains is the rig's ratio, and never waited on.
constexpr float kLargestBrightnessChange = 1.15f;
constexpr int kMostPairsPassedOver = 15;

std::vector<FeatureMatch> InliersOf(Matches matches) {
  constexpr double kBand = 1, kCertainty = 0.99;
  std::vector<uint8_t> flags(matches.size());
  std::vector<FeatureMatch> inliers;
  if (FMatrix_RANSAC_3_Point(matches, flags, kBand, kCertainty) != Status::kOk) return inliers;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (flags[i] != 0) inliers.push_back(matches[i]);
  }
  return inliers;
}

// How much larger the auxiliary picture is, from distances across the rows, which depth does not
// change. A match takes part when its ratios to the later, distant matches agree with each other.
float RelativeScale(Matches matches, int separation) {
  constexpr double kLargestVariance = 0.0001;
  float total = 0;
  int totalCount = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    float sum = 0, squares = 0;
    int count = 0;
    for (const FeatureMatch& later : matches.subspan(i + 1)) {
      const float inMain = std::abs(matches[i].y1 - later.y1);
      if (inMain <= static_cast<float>(separation)) continue;
      const float ratio = std::abs(matches[i].y2 - later.y2) / inMain;
      sum += ratio;
      squares += Square(ratio);
      ++count;
    }
    const auto n = static_cast<float>(count);
    if (count >= 2 && squares / n - Square(sum) / n / n < kLargestVariance) {
      total += sum;
      totalCount += count;
    }
  }
  const float scale = total / static_cast<float>(totalCount);
  const bool nearlyOne = scale > 0.999 && scale < 1.001;
  return std::isnormal(scale) && !nearlyOne ? scale : 1;
}

void UndoAuxScale(std::span<FeatureMatch> matches, Size size, float scale) {
  const Size half = size / 2;
  const auto centreX = static_cast<float>(half.width), centreY = static_cast<float>(half.height);
  for (FeatureMatch& match : matches) {
    match.x2 = centreX + (match.x2 - centreX) / scale;
    match.y2 = centreY + (match.y2 - centreY) / scale;
  }
}

void Adopt(const HomographyPair& homographies, DisparityRange range, Rectification& current) {
  current = {homographies, homographies.Inverse(), range, current.auxScale};
}

bool FallBackToIdentity(Mode mode, Rectification& current) {
  if (mode == Mode::kVideo) return false;
  Adopt({}, kFallbackRange, current);
  return true;
}

bool FitRotations(Matches inliers, Size size, Mode mode, int degree, RectifyHistory& history,
                  Rectification& current) {
  RectifyState state;
  const SolveStatus status = RectifyState_Solve(state, inliers, size, history.bestResidual);
  HomographyPair fitted;
  const bool usable =
      status != SolveStatus::kRejected && RectifyState_GetHomographies(state, fitted);
  // Disparities run along the rows of the upright pictures, so the histogram of a turned sensor's
  // matches spans its pictures' height: their width would lose a face nearer than half of it.
  const int span = IsQuarterTurn(degree) ? size.height : size.width;
  const auto adoptFit = [&] {
    Adopt(fitted,
          StereoMatch_RangeFromRectifiedMatches(inliers, fitted, span, current.range, degree),
          current);
  };

  if (mode != Mode::kVideo) {
    if (usable) {
      adoptFit();
    } else {
      Adopt({}, StereoMatch_RangeFromMatches(inliers, span, current.range, degree), current);
    }
    return true;
  }

  if (status == SolveStatus::kRejected) {
    std::puts("Rectify matrix may be error!");
    return false;
  }
  if (!usable && history.bestResidual >= kReusableResidual) return false;
  if (status == SolveStatus::kNewBest) {
    adoptFit();
    history.saved = current;
  }
  if (usable) history.bestResidual += kAgeingPerFit;
  current = history.saved;
  current.range = SearchWindow{degree, current.range, kMaxDisparityCount}.cut();
  return true;
}

float MeanOf(ConstView8 picture) {
  return static_cast<float>(SumOf(picture)) /
         static_cast<float>(std::max<int64_t>(picture.size().area(), 1));
}

float BrightnessRatio(ConstView8 mainGray, ConstView8 auxGray) {
  return (MeanOf(mainGray) + 1) / (MeanOf(auxGray) + 1);
}

// How far a ratio lies from another, as a factor of at least 1.
float FactorBetween(float ratio, float other) { return std::max(ratio / other, other / ratio); }

// Whether a video should pass over a pair of this brightness ratio, to wait for the exposures.
// The rig's ratio is trusted once a second pair has borne it out. Until then it may itself have
// come from a pair taken in a step, and holds back only a pair on which the cameras agree less.
bool AwaitsExposure(const RectifyHistory& history, float ratio) {
  const float rigs = history.brightnessRatio;
  if (rigs == 0 || history.pairsPassedOver >= kMostPairsPassedOver) return false;
  if (FactorBetween(ratio, rigs) <= kLargestBrightnessChange) return false;
  return history.ratioBorneOut || FactorBetween(ratio, 1) > FactorBetween(rigs, 1);
}

// The features' responses and descriptors grow with the contrast: a camera whose gain differs
// would find partners for few of its features, and the wrong ones.
Plane8 LevelledLike(ConstView8 mainGray, ConstView8 auxGray) {
  Plane8 levelled(auxGray.size());
  if (!auxGray.empty()) LevelLikeMain(mainGray, auxGray, levelled);
  return levelled;
}

// After a pair of this ratio gave a rectification.
void KeepRatio(RectifyHistory& history, float ratio) {
  const float rigs = history.brightnessRatio;
  history.ratioBorneOut = (rigs != 0 && FactorBetween(ratio, rigs) <= kLargestBrightnessChange) ||
                          history.pairsPassedOver >= kMostPairsPassedOver;
  history.brightnessRatio = ratio;
  history.pairsPassedOver = 0;
}

}  // namespace

bool RectifyFromMatches(std::vector<FeatureMatch> matches, Size size, Mode mode, int degree,
                        RectifyHistory& history, Rectification& current) {
  if (matches.size() < kFewestMatches) return FallBackToIdentity(mode, current);
  if (IsQuarterTurn(degree)) {
    for (FeatureMatch& match : matches) match = {match.y1, match.x1, match.y2, match.x2};
  }

  std::vector<FeatureMatch> inliers = InliersOf(matches);
  const float scale = RelativeScale(inliers, size.height / 6);
  UndoAuxScale(inliers, IsQuarterTurn(degree) ? size.transposed() : size, scale);
  current.auxScale = {scale, scale};

  if (inliers.size() < kFewestInliers) return FallBackToIdentity(mode, current);
  return FitRotations(inliers, size, mode, degree, history, current);
}

bool StereoMatch_RectifyPair(ConstView8 mainGray, ConstView8 auxGray, Mode mode, int degree,
                             RectifyHistory& history, Rectification& current) {
  const bool video = mode == Mode::kVideo;
  const float ratio = BrightnessRatio(mainGray, auxGray);
  if (video && AwaitsExposure(history, ratio)) {
    ++history.pairsPassedOver;
    return false;
  }
  const bool found =
      RectifyFromMatches(SurfMatcher_MatchPair(mainGray, LevelledLike(mainGray, auxGray)),
                         mainGray.size(), mode, degree, history, current);
  if (found && video) KeepRatio(history, ratio);
  return found;
}

}  // namespace nimbrel::stereo

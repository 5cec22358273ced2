/*
 * Counts the byte values of a plane as shares of its pixels, then tries the possible thresholds on
 * running sums of those shares, so that each candidate costs only a few steps.
 */
#include "stereo/facilities/otsu.h"

#include <cmath>

namespace nimbrel::stereo {

std::array<double, 256> Histogram_Normalized256(ConstView8 plane) {
  std::array<double, 256> histogram{};
  if (plane.empty()) return histogram;
  for (int y = 0; y < plane.height; ++y) {
    for (uint8_t value : plane.row(y)) histogram[value] += 1.0;
  }
  const double count = static_cast<double>(plane.size().area());
  for (double& share : histogram) share /= count;
  return histogram;
}

OtsuThreshold Threshold_Otsu(ConstView8 plane) {
  // A class holding less than this share of the pixels does not count.
  constexpr double kSmallestClass = 0.001;
  const std::array<double, 256> p = Histogram_Normalized256(plane);
  std::array<double, 256> share{}, moment{};
  double runningShare = 0, runningMoment = 0;
  for (int i = 0; i < 256; ++i) {
    runningShare += p[i];
    runningMoment += i * p[i];
    share[i] = runningShare, moment[i] = runningMoment;
  }
  const double mean = moment[255];

  OtsuThreshold best;
  double bestSpread = 0;
  for (int t = 1; t <= 254; ++t) {
    const double low = share[t];
    // Keeps both divisions below away from zero. An empty plane or one of a single value never
    // gets past this, so the all-zero result is returned.
    if (std::abs(low) <= kSmallestClass || std::abs(1 - low) <= kSmallestClass) continue;
    const double meanLow = moment[t] / low, meanHigh = (mean - moment[t]) / (1 - low);
    const double spread = low * (meanLow - mean) * (meanLow - mean) +
                          (1 - low) * (meanHigh - mean) * (meanHigh - mean);
    // Strictly greater, so the lowest of equal thresholds wins: half the pixels at 10 and half at
    // 20 give t = 10, though 11 to 19 score the same.
    if (spread > bestSpread) {
      bestSpread = spread;
      best = {t, static_cast<int>(meanLow), static_cast<int>(meanHigh)};
    }
  }
  return best;
}

}  // namespace nimbrel::stereo

/*
 * Turns the radial coefficients into a sampled curve, gives the curve a more dependable tail, and
 * reads it back as a stretch factor. The samples are percentages, so the first step multiplies by
 * 100 and the last by 0.01. Tail functions take the curve by value and leave the caller's copy
 * alone.
 */
#include "geometry/distortion.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"

namespace nimbrel::geometry {
namespace {

constexpr int kSteps = 10;         // Between the centre and a corner.
constexpr int kStepsInReach = 12;  // A little beyond the corners.

// The last two samples of typical lenses, by the size of the sample before them.
struct TypicalTail {
  // Inclusive. The entries must ascend, because the search takes the first one that fits.
  int upToHalfPercents;
  float nextToLast;
  float last;
};
constexpr std::array<TypicalTail, 5> kTypicalTails = {
    {{0, 0.5f, 0.7f}, {1, 1.0f, 1.4f}, {2, 1.5f, 1.8f}, {4, 2.0f, 2.5f}, {7, 3.5f, 4.0f}}};
constexpr TypicalTail kSteepestTail = {0, 4.5f, 6.0f};

DistortCurve WithTypicalTail(DistortCurve curve) {
  // Sample 8 in half percents: -3 percent gives 6, which falls under the bound 7, so samples 9 and
  // 10 become -3.5 and -4.
  const int halfPercents = Saturate<int>(std::abs(curve[8]) * 10 / 5);
  const auto* const found = std::ranges::find_if(
      kTypicalTails, [=](const TypicalTail& t) { return halfPercents <= t.upToHalfPercents; });
  const TypicalTail& tail = found == kTypicalTails.end() ? kSteepestTail : *found;
  const float sign = curve[8] < 0 ? -1 : 1;
  curve[9] = sign * tail.nextToLast;
  curve[10] = sign * tail.last;
  return curve;
}

// Both curves count half at `seam`; after it only the measured one does.
DistortCurve WithTail(DistortCurve curve, const DistortCurve* measured, int seam) {
  // Here the seam plays no part: samples 9 and 10 are replaced for either camera.
  if (measured == nullptr) return WithTypicalTail(curve);
  curve[seam] = (curve[seam] + (*measured)[seam]) * 0.5f;
  std::copy(measured->begin() + seam + 1, measured->end(), curve.begin() + seam + 1);
  return curve;
}

}  // namespace

DistortCurve Distortion_RadialCurve(Size size, const CameraModel<float>& camera) {
  const auto halfDiagonal =
      static_cast<float>(std::sqrt(Square(size.width / 2.0) + Square(size.height / 2.0)));
  DistortCurve curve{};
  for (int i = 1; i <= kSteps; ++i) {
    // Dividing pixels by fx gives the unit the coefficients expect. For 4000 x 3000 pictures and
    // fx 2500, the corner has r2 = 1, so k1 = 0.05 alone gives 5 percent.
    const float r2 = Square(static_cast<float>(i) / kSteps * halfDiagonal / camera.fx);
    const float r4 = r2 * r2;
    curve[i] = (camera.k1 * r2 + (camera.k2 * r4 + camera.k3 * (r2 * r4))) * 100;
  }
  return curve;
}

DistortCurve WithMainTail(DistortCurve curve, const DistortCurve* measured) {
  return WithTail(curve, measured, 9);
}

// The seam is one sample earlier than for the main camera: 8 is averaged, 9 and 10 are the
// measured ones.
DistortCurve WithAuxTail(DistortCurve curve, const DistortCurve* measured) {
  return WithTail(curve, measured, 8);
}

float RadialFactor(const DistortCurve& curve, float radius) {
  const int step = Saturate<int>(kSteps * radius);
  if (step >= kStepsInReach) return 1;
  // Keeps below + 1 inside the curve. Radius 1.1 gives step 11 but uses samples 9 and 10, extended
  // to twice their difference.
  const int below = std::min(step, kSteps - 1);
  const float low = below == 0 ? 0 : curve[below];
  const float high = curve[below + 1];
  const float base = static_cast<float>(below) / kSteps;
  return (low + (high - low) * (radius - base) * kSteps) * 0.01f + 1;
}

}  // namespace nimbrel::geometry

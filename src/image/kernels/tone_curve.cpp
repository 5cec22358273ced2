#include "image/kernels/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/numeric.h"
#include "image/kernels/percentiles.h"

namespace nimbrel::image {
namespace {

constexpr int kSamplesPerSide = 480;
constexpr int kCloseEnoughDivisor = 20;  // Means within a twentieth are left as they are.
constexpr int kSmoothingRadius = 20;

// A family of ever stronger curves. The search slows down within 10 % of its goal.
struct CurveFamily {
  ToneCurve (*build)(float strength);
  int direction;  // 1 brightens, -1 darkens.
  float first;
  float limit;
  float coarseStep;
  float fineStep;
};

ToneCurve GammaCurve(float gamma) {
  ToneCurve curve;
  for (int i = 0; i < 256; ++i) {
    curve[i] = static_cast<uint8_t>(std::pow(i / 255.0F, gamma) * 255.0F + 0.5F);
  }
  return curve;
}

ToneCurve LogCurve(float base) { return ToneCurve_BuildLog(base, 248); }

constexpr CurveFamily kDarkening{GammaCurve, -1, 1.1F, 2.2F, 0.1F, 0.05F};
constexpr CurveFamily kBrightening{LogCurve, 1, 1.2F, 30.0F, 0.2F, 0.1F};

ToneCurve Identity() {
  ToneCurve curve;
  std::iota(curve.begin(), curve.end(), 0);
  return curve;
}

// An even sample of a plane's intensities.
class Sample {
 public:
  explicit Sample(ConstView8 plane) {
    const int step = std::max(std::max(plane.width, plane.height) / kSamplesPerSide, 1);
    const Size grid{DivideRoundingUp(plane.width, step), DivideRoundingUp(plane.height, step)};
    histogram_ = Histogram_OfGrid(plane, step, grid);
    count_ = grid.area();
  }

  // A hair below the true mean, which decides only whether and which way to search.
  int RoughMean() const { return SumThrough(Identity()) / (count_ + 1); }
  int MeanThrough(const ToneCurve& curve) const {
    return SumThrough(curve) / std::max<int64_t>(count_, 1);
  }

 private:
  int64_t SumThrough(const ToneCurve& curve) const {
    return std::inner_product(curve.begin(), curve.end(), histogram_.begin(), int64_t{0});
  }

  Histogram histogram_;
  int64_t count_;
};

// The first curve that takes the sample's mean to the goal, or the family's last.
ToneCurve Search(const CurveFamily& family, const Sample& sample, int goal) {
  float step = family.coarseStep;
  for (float strength = family.first;; strength += step) {
    const ToneCurve curve = family.build(strength);
    const int percent = sample.MeanThrough(curve) * 100 / (goal + 1);
    const int shortfall = family.direction * (100 - percent);
    if (shortfall <= 0 || strength > family.limit) return curve;
    if (shortfall < 10) step = family.fineStep;
  }
}

// A moving average whose window shrinks towards both ends.
ToneCurve Smoothed(const ToneCurve& curve) {
  ToneCurve smoothed = curve;
  for (int i = 1; i < 254; ++i) {
    const int radius = std::min({i, kSmoothingRadius, 254 - i});
    const auto centre = curve.begin() + i;
    smoothed[i] = std::accumulate(centre - radius, centre + radius + 1, 0) / (2 * radius + 1);
  }
  return smoothed;
}

}  // namespace

ToneCurve ToneCurve_BuildLog(double base, double scale) {
  if (base <= 1) return Identity();
  ToneCurve curve;
  for (int i = 1; i < 256; ++i) {
    const double level = std::log(i / 255.0 * (base - 1) * (255 / scale) + 1) / std::log(base);
    curve[i] = Saturate<uint8_t>(level * 255 + 0.5);
  }
  curve[0] = curve[1];
  return curve;
}

void ToneCurve_Apply(ConstView8 src, View8 dst, const ToneCurve& curve) {
  for (int y = 0; y < src.height; ++y) {
    std::ranges::transform(src.row(y), dst.rowData(y), [&](uint8_t v) { return curve[v]; });
  }
}

ToneCurve ToneCurve_MatchLevels(ConstView8 reference, ConstView8 plane) {
  const Histogram wanted = Histogram_OfGrid(reference, 1, reference.size());
  const Histogram given = Histogram_OfGrid(plane, 1, plane.size());
  const int64_t wantedCount = reference.size().area(), givenCount = plane.size().area();
  ToneCurve curve = Identity();
  if (wantedCount == 0 || givenCount == 0) return curve;

  // A level's samples are placed at the middle of their run, so that a plane matched against
  // itself keeps every level it uses. Both counts are doubled to keep the middle whole.
  int64_t givenBelow = 0, wantedUpTo = wanted[0];
  int level = 0;
  for (int v = 0; v < 256; ++v) {
    const int64_t share = (2 * givenBelow + given[v]) * wantedCount;
    while (level < 255 && 2 * wantedUpTo * givenCount <= share) wantedUpTo += wanted[++level];
    curve[v] = static_cast<uint8_t>(level);
    givenBelow += given[v];
  }
  return curve;
}

void ToneCurve_Fit(ConstView8 reference, View8 plane) {
  const Sample wanted(reference);
  const Sample given(plane);
  const int wantedMean = wanted.RoughMean();
  const int excess = given.RoughMean() - wantedMean;
  if (std::abs(excess) * kCloseEnoughDivisor < wantedMean) return;

  const CurveFamily& family = excess >= 0 ? kDarkening : kBrightening;
  ToneCurve_Apply(plane, plane, Smoothed(Search(family, given, wanted.MeanThrough(Identity()))));
}

}  // namespace nimbrel::image

#include "stereo/pair_texture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>
#include <span>

#include "image/kernels/tone_curve.h"
#include "stereo/imaging/levels.h"

namespace nimbrel::stereo {
namespace {

constexpr int kMeanPerSpread = 5;  // A picture with less spread than this part of its mean is flat.
constexpr int kLowSpread = 20;
constexpr int kHighSpread = 30;
constexpr int kUnlikeSpreads = 10;
constexpr int kDarkMean = 90;
// The most that taking the main picture's levels may stretch the auxiliary one's spread.
constexpr int kMostStretch = 4;
// The largest share of a picture at one end of the levels, counted over as many levels as noise
// leaves there.
constexpr double kMostClipped = 2.0 / 3;
constexpr int kClippedBand = 8;
// Pictures whose means and spreads are this close are matched as they come: the cameras agree.
constexpr int kAlikePercent = 15;

struct Contrast {
  int mean;
  int spread;  // The mean absolute deviation.
};

int64_t SumOfDistancesTo(ConstView8 picture, uint8_t level) {
  int64_t total = 0;
  for (int y = 0; y < picture.height; ++y) {
    int sum = 0;
    for (uint8_t value : picture.row(y)) sum += std::abs(value - level);
    total += sum;
  }
  return total;
}

Contrast ContrastOf(ConstView8 picture) {
  assert(!picture.empty());
  const int64_t count = picture.size().area();
  const auto mean = static_cast<int>((1 + SumOf(picture)) / count);
  const auto level = static_cast<uint8_t>(std::min(mean, 255));
  return {mean, static_cast<int>(SumOfDistancesTo(picture, level) / count)};
}

bool LooksFlat(Contrast own, Contrast other) {
  return own.spread < own.mean / kMeanPerSpread ||
         (own.spread < kLowSpread && other.spread > kHighSpread);
}

// Whether more of the auxiliary picture than kMostClipped lies at one end of the levels, beyond the
// main one's share there: what a camera clipped keeps no detail that levelling could bring back.
bool MostlyClipped(ConstView8 main, ConstView8 aux) {
  const Histogram inMain = HistogramOf(main);
  const Histogram inAux = HistogramOf(aux);
  const auto share = [](const Histogram& histogram, int first, Size size) {
    const auto band = std::span(histogram).subspan(first, kClippedBand);
    return static_cast<double>(std::accumulate(band.begin(), band.end(), 0)) /
           static_cast<double>(size.area());
  };
  return std::ranges::any_of(std::array{0, 256 - kClippedBand}, [&](int first) {
    return share(inAux, first, aux.size()) - share(inMain, first, main.size()) > kMostClipped;
  });
}

// Within kAlikePercent of each other, either way.
bool Alike(int a, int b) {
  const auto [smaller, larger] = std::minmax(a, b);
  return larger * 100 <= smaller * (100 + kAlikePercent);
}

}  // namespace

PairTexture JudgePairTexture(ConstView8 left, ConstView8 right) {
  const Contrast a = ContrastOf(left);
  const Contrast b = ContrastOf(right);
  if (!LooksFlat(a, b) && !LooksFlat(b, a)) return PairTexture::kGood;
  // The spreads are compared at the brighter picture's mean: a camera of lower gain has less of
  // both in proportion, and is not covered for that.
  const auto [darker, brighter] =
      std::minmax(a, b, [](Contrast x, Contrast y) { return x.mean < y.mean; });
  const int darkerSpread = darker.mean > 0 ? darker.spread * brighter.mean / darker.mean : 0;
  const bool covered =
      std::abs(brighter.spread - darkerSpread) >= kUnlikeSpreads && darker.mean < kDarkMean;
  return covered ? PairTexture::kCovered : PairTexture::kDoubtful;
}

void LevelLikeMain(ConstView8 main, ConstView8 aux, View8 out) {
  const auto leaveAsItIs = [&] {
    if (out.data != aux.data) Copy(aux, out);
  };
  if (main.empty()) return leaveAsItIs();
  const Contrast inMain = ContrastOf(main), inAux = ContrastOf(aux);
  const bool alike = Alike(inMain.mean, inAux.mean) && Alike(inMain.spread, inAux.spread);
  if (alike || inAux.spread * kMostStretch < inMain.spread ||
      JudgePairTexture(main, aux) == PairTexture::kCovered || MostlyClipped(main, aux)) {
    return leaveAsItIs();
  }
  image::ToneCurve_Apply(aux, out, image::ToneCurve_MatchLevels(main, aux));
}

}  // namespace nimbrel::stereo

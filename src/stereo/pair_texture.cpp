#include "stereo/pair_texture.h"

#include <cstdlib>

namespace nimbrel::stereo {
namespace {

constexpr int kMeanPerSpread = 5;  // A picture with less spread than this part of its mean is flat.
constexpr int kLowSpread = 20;
constexpr int kHighSpread = 30;
constexpr int kUnlikeSpreads = 10;
constexpr int kDarkMean = 90;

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

}  // namespace

PairTexture JudgePairTexture(ConstView8 left, ConstView8 right) {
  const Contrast a = ContrastOf(left);
  const Contrast b = ContrastOf(right);
  if (!LooksFlat(a, b) && !LooksFlat(b, a)) return PairTexture::kGood;
  const bool covered =
      std::abs(a.spread - b.spread) >= kUnlikeSpreads && std::min(a.mean, b.mean) < kDarkMean;
  return covered ? PairTexture::kCovered : PairTexture::kDoubtful;
}

}  // namespace nimbrel::stereo

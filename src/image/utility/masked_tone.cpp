/*
 * Walks the picture in 2 x 2 blocks, blending four luma samples by the mask and then nudging the
 * one V,U pair they share.
 */
#include "image/utility/masked_tone.h"

#include <algorithm>

#include "base/numeric.h"
#include "image/colour/formulas.h"

namespace nimbrel::image {
namespace {

// Raises chroma towards `gain` / 256 times its distance from neutral.
struct ChromaNudge {
  int gain;
  int largestStep;

  uint8_t Apply(int chroma, int64_t strength) const {
    const int target = kNeutralChroma + ((chroma - kNeutralChroma) * gain >> 8);
    // The clamp keeps the step from lowering chroma and caps it. With strength 255, V = 200 has
    // the target 221 and a step of 20, cut to 4, giving 204.
    return Saturate<uint8_t>(
        chroma + std::clamp<int64_t>((target - chroma) * strength >> 8, 0, largestStep));
  }
};

constexpr ChromaNudge kMoreRed{332, 4};
constexpr ChromaNudge kLessYellow{102, 9};

}  // namespace

void MaskedTone_AdjustNV21(const Nv21Buffer& image, ConstView8 mask, ToneTable tones,
                           int strength) {
  const View8 luma{image.data, image.width, image.height, image.lumaPitch};
  const PlaneView<Pair8> chroma =
      View8{image.data + luma.size().area(), image.width, image.height / 2, image.chromaPitch}
          .As<Pair8>();
  for (int y = 0; y + 1 < image.height; y += 2) {
    for (int x = 0; x + 1 < image.width; x += 2) {
      const int maskSum = mask.at(x, 0) + mask.at(x + 1, 0) + mask.at(x, 1) + mask.at(x + 1, 1);
      const int weight = maskSum / 4;
      for (int i = 0; i < 4; ++i) {
        uint8_t& level = luma.at(x + i % 2, y + i / 2);
        // The weight ends at 255, so a trace of the old level stays: 100 with tone 200 gives 199
        // under a full mask.
        level = (level * (256 - weight) + tones[level] * weight) >> 8;
      }
      // The shift divides by 4 samples times 256, so strength 256 under a full mask, sum 1020,
      // gives 255.
      const int64_t blockStrength = int64_t{strength} * maskSum >> 10;
      auto& [v, u] = chroma.at(x / 2, y / 2);
      if (v > kNeutralChroma) v = kMoreRed.Apply(v, blockStrength);
      if (u < kNeutralChroma) u = kLessYellow.Apply(u, blockStrength);
    }
  }
}

}  // namespace nimbrel::image

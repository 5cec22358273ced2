/*
 * Lowers confidence in place towards the corners, and tells whether all detected faces are small
 * for the map.
 */
#include "disparity/refine/confidence.h"

#include <algorithm>
#include <cstdlib>

#include "base/numeric.h"

namespace nimbrel::disparity {
namespace {

constexpr double kLargeFaceShare = 0.18;

// The fade is over after this part of the way to a corner, measured in squared distance.
constexpr int kFadeDivisor = 4;

void FadeArea(PlaneView<int32_t> confidence, Rect area) {
  const int64_t width = confidence.width;
  const int64_t height = confidence.height;
  const int64_t fadeStart = Square(std::max(width, height)) / 4;
  // For 400 x 300 the fade starts at 40000 and lasts (62500 - 40000) / 4 = 5625, so 1125 beyond
  // the start a confidence of 100 becomes 80.
  const int64_t fadeLength = ((Square(width) + Square(height)) / 4 - fadeStart) / kFadeDivisor;
  for (int y = area.top; y < area.bottom; ++y) {
    const std::span<int32_t> row = confidence.row(y);
    for (int x = area.left; x < area.right; ++x) {
      const int64_t beyond = Square(x - width / 2) + Square(y - height / 2) - fadeStart;
      if (beyond <= 0) continue;
      // A tiny map can have a fadeLength of 0; the comparison then fails and nothing is divided by
      // it.
      const int64_t faded = beyond < fadeLength ? row[x] * (fadeLength - beyond) / fadeLength : 0;
      row[x] = std::max(static_cast<int32_t>(faded), 1);
    }
  }
}

}  // namespace

void Confidence_FallOff(PlaneView<int32_t> confidence) {
  const int width = confidence.width;
  const int height = confidence.height;
  // The strips cannot overlap, so no pixel fades twice. A square map has empty strips and stays
  // unchanged.
  const int strip = std::abs(width - height) / 2;
  if (width > height) {
    FadeArea(confidence, {0, 0, strip, height});
    FadeArea(confidence, {width - strip, 0, width, height});
  } else {
    FadeArea(confidence, {0, 0, width, strip});
    FadeArea(confidence, {0, height - strip, width, height});
  }
}

bool HasOnlySmallFaces(const FaceList& faces, Size map) {
  const auto mapSide = static_cast<float>(map.longerSide());
  // none_of holds for an empty list, hence the separate test.
  return !faces.empty() && std::ranges::none_of(faces, [&](const Face& face) {
    return static_cast<float>(face.box.size().longerSide()) / mapSide > kLargeFaceShare;
  });
}

}  // namespace nimbrel::disparity

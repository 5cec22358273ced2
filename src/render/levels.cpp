/*
 * Derives lookup tables and limits from the values of a map, without altering a plane. Histogram
 * percentiles decide whether there is usable depth and how far a narrow map is stretched. A power
 * curve over the distance from the focus then gives the level of a disparity, while proximity and
 * nearness follow the same distance linearly. The extremes and the focus given to MakeLevelRules
 * must come from the same map, or its assertion and its distances lose their meaning.
 */
#include "render/levels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

#include "base/numeric.h"
#include "image/kernels/percentiles.h"
#include "image/mat_bridge.h"

namespace nimbrel::render {
namespace {

// The values of a map without its tails.
struct Bulk {
  int low;
  int high;

  int spread() const { return high - low; }
};

Bulk BulkOf(ConstView8 map, int tailPerMille) {
  const auto [low, high] = image::Histogram_Percentiles(map, tailPerMille);
  return {low, high};
}

// Cuts less and less of the tails until the bulk covers most of the map's range.
Bulk WidestBulk(ConstView8 map) {
  const Extremes extremes = ExtremesOf(map);
  const int range = extremes.highest - extremes.lowest;
  int tail = 50;
  Bulk bulk = BulkOf(map, tail);
  // The tail runs through 50, 25, 12, 6, 3 and 1 per mille. With a range of 200 the loop ends as
  // soon as the bulk spans more than 150. A bulk of spread 0 ends it at once, and the caller then
  // keeps the map as it is.
  while (bulk.spread() > 0 && tail >= 2 && range - bulk.spread() >= range / 4) {
    tail /= 2;
    bulk = BulkOf(map, tail);
  }
  return bulk;
}

// A very narrow bulk is mostly noise, so it is stretched less.
int TargetSpread(int spread) {
  constexpr int kFullTarget = 128;
  constexpr int kTrustedSpread = 31;
  if (spread >= kTrustedSpread) return kFullTarget;
  // Trust enters twice, so the target drops quadratically: a spread of 15 aims at 29, while one of
  // 8 aims at 8 and is therefore not stretched.
  const float trust = static_cast<float>(spread) / kTrustedSpread;
  return static_cast<int>(trust * kFullTarget * trust);
}

// A step towards the camera counts for less than one away from it.
constexpr int ShrinkInFront(int distance) { return (distance * 11) >> 5; }

// A power curve from distance to level, level from `reach` on.
image::ToneCurve LevelCurve(int reach, float gamma) {
  // Dividing by reach + 1 keeps the position below 1 and avoids a division by zero when nothing
  // lies off the focus. With a reach of 99 and a gamma of 1.4, distance 50 gives level 38 and
  // distance 99 gives 99.
  const auto scale = static_cast<float>(reach + 1);
  image::ToneCurve curve;
  for (int i = 0; i < 256; ++i) {
    const float position = static_cast<float>(std::min(i, reach)) / scale;
    curve[i] = static_cast<uint8_t>(std::pow(position, gamma) * scale + 0.5f);
  }
  return curve;
}

int ProximityAt(int offset, int focus) {
  constexpr int kFocusZoneInFront = 10;
  // Down to 10 in front of the focus the value falls as it does behind it; from 11 on it jumps
  // back to full, so highlights in the foreground get no extra weight.
  if (offset < -kFocusZoneInFront) return kFullProximity;
  // It falls the faster, the less room there is behind the focus.
  const int room = std::max(232 - std::max(focus, 120), 1);
  // With the focus at 132 the room is 100 and the slope 138860, so an offset of 20 gives 127 - 42
  // = 85, and 0 is reached at 60. The type is 64 bits wide because a steep slope times a large
  // offset exceeds 32 bits.
  const int64_t slope = 65536 / room * 212;
  return std::max(kFullProximity - static_cast<int>((std::abs(offset) * slope) >> 16), 0);
}

}  // namespace

Extremes ExtremesOf(ConstView8 plane) {
  double lowest = 0;
  double highest = 0;
  cv::minMaxIdx(image::AsMat(plane), &lowest, &highest);
  return {static_cast<int>(lowest), static_cast<int>(highest)};
}

bool HasDepth(ConstView8 map) {
  constexpr int kTailPerMille = 20;
  constexpr int kLeastSpread = 5;
  // An empty map is ruled out before its histogram is asked for.
  return !map.empty() && BulkOf(map, kTailPerMille).spread() >= kLeastSpread;
}

image::ToneCurve Bokeh_DisparityLevels(ConstView8 map) {
  image::ToneCurve table;
  std::iota(table.begin(), table.end(), 0);

  const Bulk bulk = WidestBulk(map);
  const int target = TargetSpread(bulk.spread());
  // The table is still the identity here, so flat maps and those already wide enough pass
  // unchanged.
  if (bulk.spread() < 1 || target <= bulk.spread()) return table;

  // The bulk grows equally to both sides, and the clamp shifts it when it would leave 0..255. A
  // bulk of 100..140 becomes 56..184: 120 stays 120, and values beyond either end collapse onto
  // that end.
  const int growth = (target - bulk.spread()) / 2;
  const int spread = bulk.spread() + 2 * growth;
  const int low = std::clamp(bulk.low - growth, 0, 255 - spread);
  const float scale = static_cast<float>(target) / bulk.spread();
  for (int v = 0; v < 256; ++v) {
    const float stretched = scale * std::max(v - bulk.low, 0) + low;
    table[v] = v >= bulk.high ? low + spread : static_cast<int>(stretched);
  }
  return table;
}

int Bokeh_FocusDisparity(ConstView8 map, Point point) {
  assert(Rect::Of(map.size()).Contains(point));
  const ConstView8 window =
      map.Crop(Rect::At({point.x - 2, point.y - 2}, {5, 5}).ClippedTo(map.size()));
  std::array<uint8_t, 25> values;
  Copy(window, View8::Packed(values.data(), window.size()));
  const int count = window.width * window.height;
  std::sort(values.begin(), values.begin() + count);
  // Clipping at a border can leave an even count, such as 4 x 5, where the two middle values are
  // averaged and rounded up. With an odd count both indices meet in the same value. The result
  // stays within the map's extremes.
  return (values[(count - 1) / 2] + values[count / 2] + 1) / 2;
}

bool HasSideFace(const FaceList& faces, Size map) {
  return map.width > map.height && std::ranges::any_of(faces, [&](const Face& face) {
           const bool aside = (face.code == kCrownRight && face.box.left > 4 * map.width / 10) ||
                              (face.code == kCrownLeft && face.box.right < 6 * map.width / 10);
           // The subtraction is done in 64 bits so that extreme box edges cannot overflow. On a
           // map 200 wide, a face of roughly 8 to 24 pixels qualifies.
           const float share =
               static_cast<float>(int64_t{face.box.right} - face.box.left) / map.width;
           return aside && share > 0.04 && share < 0.12;
         });
}

LevelRules MakeLevelRules(Extremes map, int focus, const PictureSettings& settings, bool sideFace) {
  assert(focus >= map.lowest && focus <= map.highest);
  const int inFront = focus - map.lowest;
  const int behind = map.highest - focus;
  const image::ToneCurve curve =
      LevelCurve(std::max(ShrinkInFront(inFront), behind), settings.levelGamma);
  const int levelMax = curve.back();
  // The sharp zone is 15 percent of the top level, or 25 percent with a side face. A top level of
  // 99 gives a distance of 14 or 24, which is then an index into the curve.
  const int sharpDistance = static_cast<int>((sideFace ? 2.5 : 1.5) * levelMax / 10.0);

  LevelRules rules;
  rules.range.levelStart = curve[sharpDistance];
  // A steep curve over very few distances may stay at 0.
  rules.range.levelFull = std::max(levelMax - levelMax / 10, 1);

  const int capInFront = 6 * std::max(inFront, behind) / 10;
  for (int disparity = 0; disparity < 256; ++disparity) {
    const int offset = disparity - focus;
    // Capping at 127 keeps the nearness below from going negative; levels stop rising there too.
    const int distance = std::min(std::abs(offset), kFullProximity);
    // With a reach of 99, gamma 1.4 and gain 13, a disparity 64 behind the focus gets level 54.
    // One 64 in front is first shrunk to distance 22 with level 12, and the gain leaves 9.
    const int level =
        offset >= 0
            ? curve[distance]
            : std::min((settings.belowGain * curve[ShrinkInFront(distance)]) >> 4, capInFront);
    rules.level[disparity] = std::max(level, 1);
    rules.proximity[disparity] = ProximityAt(offset, focus);
    rules.nearness[disparity] = std::clamp(kFullProximity - distance, 1, kFullProximity - 1);
  }

  // When the curve never gets that high, the limit falls below every disparity.
  const auto clearDistance = std::ranges::upper_bound(curve, 2 * sharpDistance) - curve.begin();
  // In the example with top level 99, the level first exceeds 28 at distance 41, so the limit is
  // focus - 40. A distance of at least 1 keeps the focus itself out of the foreground.
  rules.foregroundLimit = focus + 1 - std::max(static_cast<int>(clearDistance), 1);
  return rules;
}

}  // namespace nimbrel::render

#include "video/depth_map.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/numeric.h"
#include "image/kernels/tone_curve.h"

namespace nimbrel::video {
namespace {

constexpr int kOutliersPerMille = 5;
constexpr int kNarrowestSpan = 60;  // Levels.
constexpr int kFocusWindow = 5;     // Map pixels a side.

// Widens a narrow map about its middle; returns by what factor.
float StretchNarrowMap(View8 map) {
  const auto [low, high] = VideoVizedar_RobustRange(map, kOutliersPerMille);
  const int span = high - low;
  if (span < 1 || span >= kNarrowestSpan) return 1;

  const int pad = (kNarrowestSpan - span) / 2;
  const int newSpan = span + 2 * pad;
  const int newLow = std::clamp(low - pad, 0, 255 - newSpan);
  const float gain = static_cast<float>(kNarrowestSpan) / span;
  image::ToneCurve curve;
  for (int level = 0; level < 256; ++level) {
    const int stretched = static_cast<int>(gain * std::max(level - low, 0) + newLow);
    curve[level] = Saturate<uint8_t>(level < high ? stretched : newLow + newSpan);
  }
  image::ToneCurve_Apply(map, map, curve);
  return gain;
}

int ToMap(int coordinate, float scale) { return Saturate<int>(coordinate / scale + 0.5); }

// One axis of a focus rectangle in map pixels, one pixel wide if it would have no width.
std::pair<int, int> SpanOnMap(int from, int to, int frameSide, int mapSide) {
  const float scale = static_cast<float>(frameSide) / mapSide;
  const int first = std::max(ToMap(from, scale), 0);
  const int end = std::min(ToMap(to, scale), mapSide - 1);
  if (first != end) return {first, end};
  return first == 0 ? std::pair(0, 1) : std::pair(first - 1, first);
}

}  // namespace

void AdoptDisparity(ConstView8 disparity, int disparityCount, DepthMap& map) {
  map.levels.Resize(disparity.size());
  Copy(disparity, map.levels.view());
  const float gain = StretchNarrowMap(map.levels);
  map.range = VideoVizedar_RobustRange(map.levels, kOutliersPerMille);
  const int levelsPerPixel = 256 / std::max(disparityCount, 1);
  map.spanScale = static_cast<int>(2 * gain * levelsPerPixel);
}

uint8_t VideoVizedar_FocusFromPoint(ConstView8 map, Point point, float scale) {
  // A point near the frame's far edges may round to just past the map; its window then holds only
  // the one or two columns or rows that lie on the map. The centre is kept close enough for at
  // least one.
  constexpr int kReach = kFocusWindow / 2;
  const Point corner = {
      std::clamp(ToMap(point.x, scale), -kReach, map.width - 1 + kReach) - kReach,
      std::clamp(ToMap(point.y, scale), -kReach, map.height - 1 + kReach) - kReach};
  const ConstView8 window =
      map.Crop(Rect::At(corner, {kFocusWindow, kFocusWindow}).ClippedTo(map.size()));

  std::array<uint8_t, Square(kFocusWindow)> values;
  Copy(window, View8::Packed(values.data(), window.size()));
  const int count = window.width * window.height;
  std::sort(values.begin(), values.begin() + count);
  return (values[(count - 1) / 2] + values[count / 2] + 1) / 2;
}

uint8_t VideoVizedar_FocusFromRect(ConstView8 map, Size frameSize, Rect rect) {
  const auto [left, right] = SpanOnMap(rect.left, rect.right, frameSize.width, map.width);
  const auto [top, bottom] = SpanOnMap(rect.top, rect.bottom, frameSize.height, map.height);
  const ConstView8 area = map.Crop({left, top, right, bottom});
  uint8_t nearest = 255;
  for (int y = 0; y < area.height; ++y) nearest = std::min(nearest, std::ranges::min(area.row(y)));
  return nearest;
}

}  // namespace nimbrel::video

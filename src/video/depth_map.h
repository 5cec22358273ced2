// The disparity map that frames are rendered with, and the level to focus on in it.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "image/kernels/percentiles.h"

namespace nimbrel::video {

struct DepthMap {
  Plane8 levels;            // Smaller is nearer. Empty until there is a map.
  image::LevelRange range;  // Without outliers.
  int spanScale = 0;        // Twice the levels that one pixel of disparity is worth.
  bool spreadOk = true;     // Whether the matcher found enough depth in the scene.
};

// The levels that are left when `perMille` of the samples are dropped at either end.
inline constexpr auto& VideoVizedar_RobustRange = image::Histogram_Percentiles;

// Copies the matcher's image into `map`, stretched if it uses few levels. `disparityCount` is the
// number of disparities that were searched.
void AdoptDisparity(ConstView8 disparity, int disparityCount, DepthMap& map);

// The median of the 5 x 5 levels around a point of the frame, which is `scale` times the map's
// size.
uint8_t VideoVizedar_FocusFromPoint(ConstView8 map, Point point, float scale);

// The nearest level inside a rectangle of the frame; 255 when it covers nothing.
uint8_t VideoVizedar_FocusFromRect(ConstView8 map, Size frameSize, Rect rect);

}  // namespace nimbrel::video

// From disparity to blur level. A larger disparity is farther away, so "below" the focus is in
// front of it. Everything here is a table of 256 entries, applied to planes elsewhere.
#pragma once

#include "base/face_list.h"
#include "base/plane.h"
#include "image/kernels/tone_curve.h"
#include "render/settings.h"

namespace nimbrel::render {

// The largest proximity; nearness stays between 0 and this, both excluded.
inline constexpr int kFullProximity = 127;

struct Extremes {
  int lowest = 0;
  int highest = 0;
};

// The plane must not be empty.
Extremes ExtremesOf(ConstView8 plane);

// Whether the map holds enough different distances for anything to be out of focus.
bool HasDepth(ConstView8 map);

// The table that spreads the bulk of a map's values apart when they lie close together.
image::ToneCurve Bokeh_DisparityLevels(ConstView8 map);

// The median of the 5 x 5 pixels around a point of the map, as far as they exist.
int Bokeh_FocusDisparity(ConstView8 map, Point point);

// Whether a map that lies on its side shows a small, upright face in the far part of the picture.
bool HasSideFace(const FaceList& faces, Size map);

// Blur begins above the level `levelStart` and reaches its largest disc at `levelFull`.
struct BlurRange {
  int levelStart = 0;
  int levelFull = 1;

  // The levels from one disc to the next.
  float Step(int discs) const { return static_cast<float>(levelFull - levelStart) / discs; }
};

// What each disparity means for one focus.
struct LevelRules {
  BlurRange range;
  image::ToneCurve level;      // From 1.
  image::ToneCurve proximity;  // Falls behind the focus; only where it is low do highlights shine.
  image::ToneCurve
      nearness;         // Falls on both sides; what is near the focus bleeds little into the blur.
  int foregroundLimit;  // Disparities below this are clearly in front of the focus.
};

// `focus` lies within the map's extremes.
LevelRules MakeLevelRules(Extremes map, int focus, const PictureSettings& settings, bool sideFace);

}  // namespace nimbrel::render

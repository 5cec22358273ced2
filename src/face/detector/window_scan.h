// Where windows of one pyramid level are tested, and how each scanning cascade runs over them.
#pragma once

#include "base/plane.h"
#include "face/detector/cascades.h"
#include "face/detector/types.h"

namespace nimbrel::face {

// One level of the pyramid as the scan sees it.
struct Level {
  float scale = 1;   // Working pixels per level pixel.
  int scaleQ10 = 0;  // (int)(scale * 1024).
  Size size;         // Of the level image, a padding frame included.
  bool padded = false;
  Size working;

  int StepQ10() const;  // Between window positions.
  bool Fits(int x, int y) const {
    return x >= 0 && y >= 0 && x <= size.width - kWindow && y <= size.height - kWindow;
  }
};

// The windows whose centre lies on skin, in rows.
void BuildPositions(const Level& level, ConstView8 skinMask, Positions& positions);

// The active tracked faces in level pixels, so that the scan can skip windows inside them.
void TrackedInLevel(const TrackList& tracks, float levelScale, Candidates& tracked);

struct ScanTarget {
  Cascades& cascades;
  int cascade;  // 0 to 4.
  int group;
  const Level& level;
  const Candidates& tracked;
  Candidates& candidates;  // Receives every accepted window.
};

// The coarse levels: two stages on every window, the rest on the survivors.
void ScanSinglePass(const ScanTarget& target, const Positions& positions);

// The finer levels. A full level tests three stages, then the rest on the survivors, and carries
// the windows that came far to the next level, where `carriedOnly` tests them alone.
void ScanTwoPass(const ScanTarget& target, const Positions& positions, bool carriedOnly,
                 Positions& carried);

}  // namespace nimbrel::face

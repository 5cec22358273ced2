// The detector's state: what it keeps between pictures, and what one search works on.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "face/detector/cascades.h"
#include "face/detector/face_detect.h"
#include "face/detector/types.h"
#include "face/detector/work_images.h"

namespace nimbrel::face {

// The levels of one picture: from the top scale down by factors of 1.2 to the minimum scale.
struct LevelSchedule {
  double topScale = 0;
  // The levels at or below it alternate full scans with tests of the windows carried from them.
  double fullScanScale = 0;
};

// `working` is the size of the working image.
LevelSchedule ScheduleFor(Size working);

// The search of one picture.
struct Search {
  Size working;
  LevelSchedule schedule;
  double minimumScale = 0.9999998807907104;
  int group = kGroupUpright;
  int lock = 0;  // 1 once a face is tracked in the level loop, 2 when the final pass found one.
  int largestFaceWidth = 0;
  bool carriedOnly = false;
  Candidates candidates;
  Candidates tracked;  // Tracked faces in level pixels; scratch in the final pass.
  Candidates parked;
  std::array<Candidates, kGroupCount + 1> groupFaces;  // Indexed by group, 1 to 4.
  std::array<Positions, kGroupCount + 1> groupPositions;
  Positions sharedPositions;  // Of a two-pass level, for all groups.
  std::array<std::array<Positions, kScanningCascades>, kGroupCount + 1> carried;
  std::function<void()> tracksChanged;  // Called after an update that re-places or adds a face.
};

class FaceDetector : public OnPlatformHeap {
 public:
  FaceDetector(MemoryContext memory, int searchMode, int workingScale, int maxFaces);

  MemoryContext context;
  int mode;
  int scale;  // The working side is 20 * scale.
  WorkImages images;
  std::unique_ptr<Cascades> cascades;
  TrackList tracks;
  View8 skinMask;  // Of the current picture, within images.skinMask.
};

// The whole search of one picture, once the working image and the skin mask exist. Leaves the
// faces in detector.tracks.
void Scan(FaceDetector& detector, Search& search);

}  // namespace nimbrel::face

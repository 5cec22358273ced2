/*
 * Chooses the windows of a pyramid level whose centres lie on skin and runs a scanning cascade
 * over them in two rounds, the first stages on the list and the remaining ones on the survivors.
 * Accepted windows are mapped to working-image pixels and appended to the candidates, along with
 * at most one accepted neighbour. BuildPositions writes factor 0 and FirstPass ignores such
 * windows, so factors have to be filled in between the two. A positive TestWindow result is a
 * pass; otherwise it is minus the stage that failed.
 */
#include "face/detector/window_scan.h"

#include <algorithm>

namespace nimbrel::face {
namespace {

constexpr int kHalfQ10 = 512;
constexpr int kFineStepQ10 = 1024;
constexpr int kCoarseStepQ10 = 1536;
constexpr double kFineStepAbove = 1843.2;  // Level scale in Q10 above which the step is 1.

constexpr int kSingleFirstStages = 2;
constexpr int kTwoPassFirstStages = 3;
constexpr int kCarryFrom = -6;         // A window that fails at stage 6 or later is carried.
constexpr int kCarryScaleQ16 = 78643;  // 1.2
constexpr int kCarryShift = 2;         // A 20-pixel window lies in the middle of 24 one level down.

inline bool InsideTracked(const Candidates& tracked, int x, int y) {
  if (tracked.empty()) return false;  // As on most levels, until a face is found.
  const int cx = x + kWindow / 2;
  const int cy = y + kWindow / 2;
  return std::any_of(tracked.begin(), tracked.end(), [&](const FaceCandidate& face) {
    return face.x < cx && cx < face.x + face.width && face.y < cy && cy < face.y + face.height;
  });
}

// Into working-image pixels. A window of a padded level may lose what lies in the padding.
void Record(const ScanTarget& target, int x, int y, int32_t score) {
  const Level& level = target.level;
  const int q = level.scaleQ10;
  const int side = (kWindow * q + kHalfQ10) >> 10;
  FaceCandidate candidate = {score, ViewCode(target.group, target.cascade), 0, 0, 0, 0, 1};
  if (!level.padded) {
    candidate.x = (x * q + kHalfQ10) >> 10;
    candidate.y = (y * q + kHalfQ10) >> 10;
    candidate.width = side;
  } else {
    const int xu = ((x - kLevelPadding) * q + kHalfQ10) >> 10;
    const int yu = ((y - kLevelPadding) * q + kHalfQ10) >> 10;
    candidate.x = std::max(xu, 0);
    candidate.y = std::max(yu, 0);
    int right = xu + side;
    if (right >= level.working.width) right = level.working.width - 1;
    int bottom = yu + side;
    if (bottom >= level.working.height) bottom = level.working.height - 1;
    // Keeps the square inside the image. With q = 2048 and x = 4, xu = -12 and side = 40, so right
    // = 28 and the width drops from 40 to 28. Below 20 the window is not recorded.
    candidate.width = std::min(right - candidate.x, bottom - candidate.y);
    if (candidate.width < kWindow) return;
  }
  candidate.height = candidate.width;
  target.candidates.push_back(candidate);
}

// A hit also tries its right neighbour, or else the one below, to give the clustering a partner.
void Probe(const ScanTarget& target, WindowPosition window, bool rightIsListed) {
  const int x = ColumnOf(window.position);
  const int y = RowOf(window.position);
  // A probe that would leave the level is not made.
  const auto passes = [&](int px, int py, int32_t& score) {
    if (!target.level.Fits(px, py)) return false;
    // The neighbour starts at stage 0, because nothing shows that it passed the first stages.
    const WindowPosition probe = {PositionOf(px, py), window.factor};
    return target.cascades.TestWindow(target.cascade, probe, target.group, score, 0) > 0;
  };
  int32_t score = 0;
  // A listed right neighbour gets its turn in the caller's loop, so probing it too could record it
  // twice; the one below is tried instead.
  if (!rightIsListed && passes(x + 1, y, score)) {
    Record(target, x + 1, y, score);
    return;
  }
  if (passes(x, y + 1, score)) Record(target, x, y + 1, score);
}

// Tests from `firstStage` on and records a hit with its probe; returns the result.
int TestAndRecord(const ScanTarget& target, const Positions& list, size_t i, int firstStage) {
  const WindowPosition window = list[i];
  int32_t score = 0;
  const int result =
      target.cascades.TestWindow(target.cascade, window, target.group, score, firstStage);
  if (result > 0) {
    Record(target, ColumnOf(window.position), RowOf(window.position), score);
    const bool rightIsListed = i + 1 < list.size() && list[i + 1].position == window.position + 1;
    Probe(target, window, rightIsListed);
  }
  return result;
}

// The first stages on every window not inside a face; the right neighbour of a window that failed
// at one of stages 0 to `skipAfter` is left out.
Positions FirstPass(const ScanTarget& target, const Positions& positions, int firstStages,
                    int skipAfter) {
  Cascades& cascades = target.cascades;
  const int full = cascades.ScanStages(target.cascade);
  // The stage count is lowered in the shared cascade and put back at the end; otherwise the later
  // stages would not run on the survivors.
  cascades.SetScanStages(target.cascade, std::min(firstStages, full));
  Positions survivors;
  int64_t previous = -1;
  int previousResult = 0;
  for (const WindowPosition& window : positions) {
    const int x = ColumnOf(window.position);
    const int y = RowOf(window.position);
    if (window.factor == 0 || !target.level.Fits(x, y) || InsideTracked(target.tracked, x, y)) {
      continue;
    }
    // With `skipAfter` -1, results 0 and -1 count as early failures. If column 30 fails at stage
    // 0, column 31 is skipped; `previous` stays 30, so column 32 is tested.
    if (window.position <= previous + 1 && previousResult <= 0 && previousResult >= skipAfter) {
      continue;
    }
    int32_t score = 0;
    previousResult = cascades.TestWindow(target.cascade, window, target.group, score, 0);
    previous = window.position;
    if (previousResult > 0) survivors.push_back(window);
  }
  cascades.SetScanStages(target.cascade, full);
  return survivors;
}

// Coordinate 10 becomes 12 + 2 = 14: the old window covers 24 pixels from 12 on, and the new one
// sits 2 pixels in.
int CarriedCoordinate(int v) { return ((v * kCarryScaleQ16 + 32768) >> 16) + kCarryShift; }

}  // namespace

int Level::StepQ10() const { return scaleQ10 > kFineStepAbove ? kFineStepQ10 : kCoarseStepQ10; }

void BuildPositions(const Level& level, ConstView8 skinMask, Positions& positions) {
  positions.clear();
  if (skinMask.empty()) return;
  const int q = level.scaleQ10;
  const int step = level.StepQ10();
  const int lastX = level.size.width - kWindow;
  const int lastY = level.size.height - kWindow;
  // The mask is half the working size, so the 10 pixels to the window centre become 5 * scale mask
  // pixels, and `>> 11` below divides by 1024 and by 2. At scale 2 without padding, x = 30 gives
  // 10 + 30 = 40, the centre at working pixel 80.
  const int centreColumn = (5 * q) >> 10;
  for (int yq = kHalfQ10; yq - kHalfQ10 <= lastY * 1024; yq += step) {
    const int y = yq >> 10;
    if (level.padded && y + kLevelPadding >= level.size.height - 5) break;
    // With padding, the 10 pixels of frame and the 10 to the window centre cancel, leaving y
    // alone.
    const int maskRow = level.padded ? (y * q) >> 11 : ((y + kWindow / 2) * q) >> 11;
    const uint8_t* mask = skinMask.rowData(std::clamp(maskRow, 0, skinMask.height - 1));
    for (int xq = kHalfQ10; xq - kHalfQ10 <= lastX * 1024; xq += step) {
      const int x = xq >> 10;
      if (level.padded && x + kLevelPadding >= level.size.width - 5) break;
      const int column = centreColumn + ((level.padded ? x - kLevelPadding : x) * q >> 11);
      if (mask[std::clamp(column, 0, skinMask.width - 1)] != 0) {
        positions.push_back({PositionOf(x, y), 0});
      }
    }
  }
}

void TrackedInLevel(const TrackList& tracks, float levelScale, Candidates& tracked) {
  tracked.clear();
  // Reciprocal of the scale in Q10, so `levelScale` must not be 0. Scale 2 gives 512, and a left
  // edge of 101 becomes 50.
  const int r = static_cast<int>(1024.0f / levelScale);
  for (int i = 0; i < tracks.count; ++i) {
    const TrackedFace& face = tracks.faces[i];
    if (!face.IsActive()) continue;
    const PixelBox& box = face.box;
    tracked.push_back({0, 0, (r * box.left) >> 10, (r * box.top) >> 10, (r * box.width()) >> 10,
                       (r * (box.bottom - box.top + 1)) >> 10, 0});
  }
}

void ScanSinglePass(const ScanTarget& target, const Positions& positions) {
  if (positions.empty()) return;
  constexpr int kSkipAfterStage = -1;
  const Positions survivors = FirstPass(target, positions, kSingleFirstStages, kSkipAfterStage);
  for (size_t i = 0; i < survivors.size(); ++i) {
    static_cast<void>(TestAndRecord(target, survivors, i, kSingleFirstStages));
  }
}

void ScanTwoPass(const ScanTarget& target, const Positions& positions, bool carriedOnly,
                 Positions& carried) {
  if (positions.empty()) return;
  if (carriedOnly) {
    for (size_t i = 0; i < carried.size(); ++i) {
      const int x = ColumnOf(carried[i].position);
      const int y = RowOf(carried[i].position);
      // Positions carried from another level may lie past the edge of this one. Those that fit
      // resume at stage 3; stages 0 to 2 were passed before carrying and are not repeated here.
      if (!target.level.Fits(x, y) || InsideTracked(target.tracked, x, y)) continue;
      static_cast<void>(TestAndRecord(target, carried, i, kTwoPassFirstStages));
    }
    return;
  }
  constexpr int kSkipAfterStage = -2;
  const Positions survivors = FirstPass(target, positions, kTwoPassFirstStages, kSkipAfterStage);
  for (size_t i = 0; i < survivors.size(); ++i) {
    const int result = TestAndRecord(target, survivors, i, kTwoPassFirstStages);
    // Hits and results of -6 and below go on, while -3 to -5 are dropped. Entries are appended, so
    // emptying `carried` between uses is left to the caller.
    if (result > 0 || result <= kCarryFrom) {
      const WindowPosition& window = survivors[i];
      const int x = CarriedCoordinate(ColumnOf(window.position));
      const int y = CarriedCoordinate(RowOf(window.position));
      // A column at or past the stride would be encoded as a position in a following row.
      if (x < kPositionStride) carried.push_back({PositionOf(x, y), window.factor});
    }
  }
}

}  // namespace nimbrel::face

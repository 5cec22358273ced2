// The search of one picture: the pyramid levels from the top scale down, the orientation groups of
// the mode at each, then a final pass over the detections that found no partner.
#include <algorithm>
#include <cmath>
#include <vector>

#include "face/detector/clustering.h"
#include "face/detector/engine.h"
#include "face/detector/verification.h"
#include "face/detector/window_scan.h"
#include "face/detector/working_image.h"

namespace nimbrel::face {
namespace {

constexpr double kLevelStep = 0.8333333333333334;  // 1 / 1.2
// Scales come from repeated multiplication by a rounded 1 / 1.2, so a level meant to equal
// fullScanScale * 1.2 can differ in its last bits and cannot be compared with ==.
constexpr double kLastSinglePassTolerance = 1.1920928955078125e-07;
constexpr float kSmallestFaceShare = 0.4f;  // Of the widest face found: no window is smaller.
constexpr int kUnpaddedSide = 25;
constexpr uint8_t kPaddingGrey = 128;
constexpr int32_t kLoneHitWeight = 101;  // A single detection at least this strong is a face.

// These modes try several groups in turn and then stay with the first that holds a face; the other
// modes have a single group from the start.
bool LocksOnFace(int mode) { return mode == kModeThreeTurns || mode == kModeAllTurns; }

// The groups that an unlocked sweep takes.
std::vector<int> GroupsOf(int mode) {
  switch (mode) {
    case kModeThreeTurns:
      return {1, 2, 3};
    case kModeAllTurns:
      return {1, 2, 3, 4};
    case kModeCrownLeft:
      return {2};
    case kModeCrownRight:
      return {3};
    case kModeUpsideDown:
      return {4};
    default:
      return {1};
  }
}

// Tracks turned down earlier can still count towards tracks.count, so a count above 0 does not
// prove that a face is held.
bool AnyActive(const TrackList& tracks) {
  for (int i = 0; i < tracks.count; ++i) {
    if (tracks.faces[i].IsActive()) return true;
  }
  return false;
}

// Runs one search over references to the detector and the search, which must outlive it. Levels
// above fullScanScale are scanned in a single pass with positions listed for each group. Below
// that, carriedOnly alternates between a level that lists its windows afresh and one that only
// tests windows carried over. The lock decides which groups are still swept.
class ScanDriver {
 public:
  ScanDriver(FaceDetector& detector, Search& search)
      : detector_(detector),
        search_(search),
        cascades_(*detector.cascades),
        tracks_(detector.tracks) {}

  void Run() {
    SetUp();
    double s = search_.schedule.topScale;
    do {
      // Runs before the level is built but after the loop's test, so a face found on one level
      // does not stop the level right after it, only later ones.
      RaiseMinimumScale();
      const Level level = PrepareLevel(s);
      Sweep(level, s);
      s = NextScale(s);
    } while (s >= search_.minimumScale);
    FinalPass();
    FinalSelection();
  }

 private:
  void SetUp() {
    for (int i = 0; i < tracks_.maxFaces; ++i) tracks_.faces[i].active = TrackState::kEmpty;
    search_.carriedOnly = false;
    LevelSchedule& schedule = search_.schedule;
    // Then the levels above it come in two or three, and those at or below it in pairs.
    schedule.fullScanScale = schedule.fullScanScale == 0 ? schedule.topScale / 1.2 / 1.2
                                                         : schedule.fullScanScale / 1.2 / 1.2 / 1.2;
  }

  void RaiseMinimumScale() {
    for (int i = 0; i < tracks_.count; ++i) {
      const int w = tracks_.faces[i].box.width();
      if (w > search_.largestFaceWidth) {
        search_.largestFaceWidth = w;
        // The factor 0.05 is one over the window side of 20. A face 100 wide gives 100 * 0.4 / 20
        // = 2, the scale at which a window covers 40 pixels.
        const float smallest = static_cast<float>(w) * kSmallestFaceShare * 0.05f;
        search_.minimumScale = std::max(search_.minimumScale, static_cast<double>(smallest));
      }
    }
  }

  Level PrepareLevel(double s) {
    Level level;
    level.scale = static_cast<float>(s);
    level.scaleQ10 = static_cast<int>(s * 1024);
    level.working = search_.working;
    Size size = {static_cast<int>(search_.working.width / s),
                 static_cast<int>(search_.working.height / s)};
    WorkImages& images = detector_.images;
    const ConstView8 working = images.working.view().Crop(Rect::Of(search_.working));
    const View8 image = images.level(0);
    // A working image of 480 by 270 at scale 12.84 gives 37 by 21, and 21 is under 25, so a grey
    // border goes round it. From here level.size includes the border, and the window positions are
    // counted with it.
    level.padded = size.width < kUnpaddedSide || size.height < kUnpaddedSide;
    if (level.padded) {
      const Size padded = {size.width + 2 * kLevelPadding, size.height + 2 * kLevelPadding};
      Fill(image.Crop(Rect::Of(padded)), kPaddingGrey);
      LevelImage_Build(working, level.scale,
                       image.Crop(Rect::At({kLevelPadding, kLevelPadding}, size)));
      size = padded;
    } else {
      LevelImage_Build(working, level.scale, image.Crop(Rect::Of(size)));
    }
    level.size = size;
    cascades_.BuildLevel(size, !search_.carriedOnly);
    return level;
  }

  // False when a window does not fit on either axis. ScanGroup then skips the scan but still
  // updates and verifies the tracks.
  bool Scannable(const Level& level) const {
    return level.size.width - kWindow >= 0 && level.size.height - kWindow >= 0;
  }

  void ScanAll(const Level& level, int g, bool singlePass) {
    for (int k = 0; k < kScanningCascades; ++k) {
      TrackedInLevel(tracks_, level.scale, search_.tracked);
      const ScanTarget target = {cascades_, k, g, level, search_.tracked, search_.candidates};
      // A single pass clusters after each cascade and works on the group's own positions. Two
      // passes share one position list between groups, keep carried windows by group and cascade,
      // and cluster once after the last cascade.
      if (singlePass) {
        ScanSinglePass(target, search_.groupPositions[g]);
        ClusterCandidates(g, search_.candidates, search_.groupFaces[g], search_.parked);
      } else {
        ScanTwoPass(target, search_.sharedPositions, search_.carriedOnly, search_.carried[g][k]);
      }
    }
    if (!singlePass)
      ClusterCandidates(g, search_.candidates, search_.groupFaces[g], search_.parked);
  }

  void ScanGroup(const Level& level, double s, int g, bool locked) {
    const int mode = detector_.mode;
    if (s > search_.schedule.fullScanScale) {
      if (Scannable(level)) {
        for (Positions& carried : search_.carried[g]) carried.clear();
        cascades_.SetScanScale(1.0);
        BuildPositions(level, detector_.skinMask, search_.groupPositions[g]);
        cascades_.Normalise(search_.groupPositions[g]);
        ScanAll(level, g, true);
      }
      const bool lastSinglePass =
          std::abs(s - search_.schedule.fullScanScale * 1.2) <= kLastSinglePassTolerance;
      const bool lastGroup = (mode >= 3 && mode <= 7) || (mode == kModeAllTurns && g == 4) ||
                             (mode == kModeThreeTurns && g == 3);
      // NextScale flips carriedOnly on the way to the first level at fullScanScale. Flipping it
      // here beforehand makes that level list its windows instead of expecting carried ones. The
      // flip waits for the last group of the sweep, or for a group with faces, where the sweep may
      // end.
      if (lastSinglePass && (lastGroup || !search_.groupFaces[g].empty())) {
        search_.carriedOnly = !search_.carriedOnly;
      }
    } else if (Scannable(level)) {
      // In an unlocked sweep of several groups, only the upright group fills sharedPositions and
      // the later groups reuse them, so GroupsOf must put group 1 first. A locked or single group
      // has nobody before it and lists them itself.
      const bool listsTheLevel = g == kGroupUpright || locked || !LocksOnFace(mode);
      if (!search_.carriedOnly && listsTheLevel) {
        cascades_.SetScanScale(1.0);
        for (auto& group : search_.carried) {
          for (Positions& carried : group) carried.clear();
        }
        BuildPositions(level, detector_.skinMask, search_.sharedPositions);
        cascades_.Normalise(search_.sharedPositions);
      }
      ScanAll(level, g, false);
    }
    UpdateAndVerify(g);
  }

  void Update(int g, Candidates& faces) {
    const UpdateContext update = {g, search_.working, detector_.skinMask};
    // UpdateTracks stands first in the condition so that it runs without a callback too. The
    // callback comes before verification, which is why a face it shows can still be dropped.
    if (UpdateTracks(update, tracks_, faces, search_.parked) && search_.tracksChanged) {
      search_.tracksChanged();
    }
  }

  void UpdateAndVerify(int g) {
    Update(g, search_.groupFaces[g]);
    const VerifyContext verify = {cascades_, detector_.images, g, search_.working,
                                  detector_.skinMask};
    VerifyNewFaces(verify, tracks_, search_.groupFaces[g]);
  }

  void Sweep(const Level& level, double s) {
    // Read once before the loop, so a lock set during this sweep takes effect from the next level.
    // The break leaves search_.group at the group that won.
    const bool locked = search_.lock != 0;
    const std::vector<int> groups = locked && LocksOnFace(detector_.mode)
                                        ? std::vector<int>{search_.group}
                                        : GroupsOf(detector_.mode);
    for (const int g : groups) {
      search_.group = g;
      ScanGroup(level, s, g, locked);
      // A face that verification rejected locks nothing.
      if (LocksOnFace(detector_.mode) && search_.lock == 0 && tracks_.count > 0 &&
          AnyActive(tracks_)) {
        search_.lock = 1;
        break;
      }
    }
  }

  bool NothingCarried() const {
    // Once locked, leftover lists of the other groups no longer matter, as nothing will test them.
    if (search_.lock != 0) {
      const auto& group = search_.carried[search_.group];
      return std::all_of(group.begin(), group.end(), [](const Positions& p) { return p.empty(); });
    }
    for (const auto& group : search_.carried) {
      for (const Positions& carried : group) {
        if (!carried.empty()) return false;
      }
    }
    return true;
  }

  double NextScale(double s) {
    if (search_.lock == 0 && LocksOnFace(detector_.mode)) search_.group = kGroupUpright;
    s *= kLevelStep;
    // The flip makes the pairs: a full level, then one for its carried windows. If none were
    // carried, the second level is left out, so from scale 6 the search goes to 4.17 instead of 5
    // and lists windows afresh there.
    if (s <= search_.schedule.fullScanScale) search_.carriedOnly = !search_.carriedOnly;
    if (search_.carriedOnly && NothingCarried()) {
      // A level with nothing to test again.
      s *= kLevelStep;
      search_.carriedOnly = false;
    }
    return s;
  }

  // The lone detections get a last chance to form faces, first in the group that has most.
  void FinalPass() {
    Candidates keep;
    if (LocksOnFace(detector_.mode) && search_.lock == 0) {
      std::array<Candidates, 3> lists;
      for (const FaceCandidate& candidate : search_.candidates) {
        // The limits follow the view codes: 31 is view -1 of group 2, and 47 is view -1 of group
        // 3. Higher codes all go to the third list.
        const int list = candidate.viewCode < 31 ? 0 : candidate.viewCode <= 46 ? 1 : 2;
        lists[list].push_back(candidate);
      }
      search_.candidates.clear();
      for (int i = 0; i < 3; ++i) {
        const int g = i + 1;
        Candidates& list = lists[i];
        Candidates& faces = search_.groupFaces[g];
        search_.group = g;
        ClusterCandidates(g, list, faces, search_.parked);
        Update(g, faces);
        if (!faces.empty()) {
          // Groups are tried in the order 1, 2, 3, and the first to form faces ends the loop.
          // Lists after it are not put back, so their detections cannot become faces in
          // FinalSelection; its own list returns through keep, which the value 2 signals below.
          search_.lock = 2;
          keep = std::move(list);
          break;
        }
        search_.candidates.insert(search_.candidates.end(), list.begin(), list.end());
      }
    } else {
      const int g = search_.group;
      // No level follows, so the list of tracked faces serves as scratch space here. Afterwards
      // only candidates of the chosen group are left for FinalSelection.
      Candidates& own = search_.tracked;
      own.clear();
      for (const FaceCandidate& candidate : search_.candidates) {
        if (candidate.viewCode >= ViewCode(g, -1) && candidate.viewCode <= ViewCode(g, 15)) {
          own.push_back(candidate);
        }
      }
      ClusterCandidates(g, own, search_.groupFaces[g], search_.parked);
      search_.candidates = own;
      Update(g, search_.groupFaces[g]);
    }
    const VerifyContext verify = {cascades_, detector_.images, search_.group, search_.working,
                                  detector_.skinMask};
    VerifyNewFaces(verify, tracks_, search_.groupFaces[search_.group]);
    if (search_.lock == 2) {
      search_.candidates.insert(search_.candidates.end(), keep.begin(), keep.end());
    }
  }

  // Strong single detections away from the faces found become faces themselves.
  void FinalSelection() {
    Candidates& candidates = search_.candidates;
    std::vector<char> used(candidates.size(), 0);
    const auto markInside = [&](const PixelBox& box) {
      for (size_t j = 0; j < candidates.size(); ++j) {
        const FaceCandidate& c = candidates[j];
        if (!used[j] && box.Holds(c.x + c.width / 2, c.y + c.height / 2)) used[j] = 1;
      }
    };
    for (int i = 0; i < tracks_.count; ++i) {
      const TrackedFace& face = tracks_.faces[i];
      // A detection counts as used when its centre lies in the box. Inactive tracks mark as well,
      // so a place that verification turned down does not come back as a lone hit. This has to
      // happen before CompactTracks.
      markInside(face.IsActive() ? WithBody(face.box, search_.group) : face.box);
    }
    CompactTracks(tracks_);
    if (!tracks_.HasRoom()) return;

    Candidates unused;
    for (size_t j = 0; j < candidates.size(); ++j) {
      if (!used[j]) unused.push_back(candidates[j]);
    }
    constexpr int kOverlapNumerator = 4;
    Candidates survivors =
        WithoutNested(KeepOnePerCluster(unused, search_.group, kOverlapNumerator));
    std::vector<char> taken(survivors.size(), 0);
    // Takes the strongest survivor each time until the room or the weights of 101 and more run
    // out. On equal weights the earlier one wins, because the comparison is strict.
    while (tracks_.HasRoom()) {
      int best = -1;
      for (size_t j = 0; j < survivors.size(); ++j) {
        if (taken[j] || survivors[j].weight < kLoneHitWeight) continue;
        if (best < 0 || survivors[j].weight > survivors[best].weight) best = static_cast<int>(j);
      }
      if (best < 0) break;
      taken[best] = 1;
      const FaceCandidate& face = survivors[best];
      // Boxes include their last column: x 40 and width 24 give 40 to 63. These faces are not
      // verified and do not trigger the callback; they appear in the final report.
      tracks_.faces[tracks_.count++] = {
          {face.x, face.y, face.x + face.width - 1, face.y + face.height - 1},
          TrackState::kAdded,
          false,
          face.viewCode};
    }
  }

  FaceDetector& detector_;
  Search& search_;
  Cascades& cascades_;
  TrackList& tracks_;
};

}  // namespace

LevelSchedule ScheduleFor(Size working) {
  // With a smaller side of 21 or less this is at most 1, and the fixed scale below 1 enlarges the
  // image instead.
  const double d = (std::min(working.width, working.height) - 1) / 20.0;
  if (d <= 1) return {0.8333333333333334, 0};
  double s = 1;
  int n = 0;
  while (s < d) {
    s *= 1.2;
    ++n;
  }
  // The loop stops at the first power of 1.2 not below d, so one step back is the largest power
  // below it. For 480 by 270, d is 13.45, the loop ends at 15.41 after 15 steps, and the top is
  // 12.84, where the 270 side still gives 21 pixels, enough for a window.
  const double top = s / 1.2;
  // The second value only carries whether n was odd. SetUp turns it into the real fullScanScale:
  // three steps below the top for odd, two for even.
  return {top, n % 2 == 1 ? top : 0};
}

// Expects working, schedule and group to be filled in, and the detector's working image and skin
// mask to be built. The search is changed as it runs, so each picture needs a new one.
void Scan(FaceDetector& detector, Search& search) { ScanDriver(detector, search).Run(); }

}  // namespace nimbrel::face

/*
 * Confirms a face by demanding two similar hits, either in a patch resampled around an unverified
 * track or among hits that a caller gathers itself. For a track, VerifyNewFaces zeroes the patch,
 * samples it, calls BuildPatch and then searches scale by scale, ending at the first pair. Both
 * routes share PairUp, which keeps its bookkeeping in the `height` field of the candidates, so a
 * list that goes through it carries no real heights. A confirmation also clears the skin mask
 * under the merged face.
 */
#include "face/detector/verification.h"

#include <algorithm>
#include <array>

#include "face/cascade/rect_cascade.h"
#include "face/detector/clustering.h"

namespace nimbrel::face {
namespace {

constexpr int kPatchCentre = kPatchSide / 2;
// States held in FaceCandidate::height: SearchPatch adds a hit with 0, and PairUp then writes -1
// once it is paired, or a positive number from `nextPair` while it is alone.
constexpr int kUnpaired = 0;
constexpr int kPaired = -1;

struct WindowScale {
  int index;  // That the stage test takes, 0 for the largest window.
  double stepInPatch;
};

// Most likely first.
constexpr std::array<WindowScale, kVerifyScales> kSearchOrder = {
    {{2, 1.0}, {1, 1.5}, {3, 1.0}, {0, 1.5}, {4, 1.0}}};

// So that a scale index always finds its entry.
constexpr bool HoldsEveryScaleOnce() {
  for (int index = 0; index < kVerifyScales; ++index) {
    if (std::ranges::count(kSearchOrder, index, &WindowScale::index) != 1) return false;
  }
  return true;
}
static_assert(HoldsEveryScaleOnce());

// The side of the window at a window scale, in patch pixels.
int WindowSide(double scale) { return static_cast<int>(scale * kWindow + 0.5); }

// Merges the newest candidate with an earlier similar one that has no partner yet.
bool PairUp(Candidates& faces, int& nextPair, FaceCandidate& merged) {
  FaceCandidate& newest = faces.back();
  for (size_t i = faces.size() - 1; i-- > 0;) {
    FaceCandidate& earlier = faces[i];
    if (!AreSimilar(earlier, newest)) continue;
    // The latest similar candidate decides alone. If it already has a partner, the newest joins
    // that pair without a second confirmation, so three alike windows report one face.
    if (earlier.height == kPaired) {
      newest.height = kPaired;
      return false;
    }
    earlier.height = newest.height = kPaired;
    const auto mean = [](int a, int b) { return ((a + b) * 2 + 2) >> 2; };
    merged = {std::max(earlier.weight, newest.weight),
              earlier.viewCode,
              mean(earlier.x, newest.x),
              mean(earlier.y, newest.y),
              mean(earlier.width, newest.width),
              0,
              2};
    return true;
  }
  newest.height = nextPair++;
  return false;
}

}  // namespace

bool PairAndTrack(const UpdateContext& context, TrackList& tracks, Candidates& hits, int& nextPair,
                  Candidates& faces, Candidates& parked) {
  FaceCandidate merged;
  if (!PairUp(hits, nextPair, merged)) return false;
  const int margin = (merged.width * 307) >> 11;
  ClearMaskUnder(context.skinMask, merged.x - margin, merged.y - margin, merged.width + 2 * margin);
  // VerifierFor maps view -1 to verifier 0, just like view 0, so the change does not alter which
  // cascade verifies such a face.
  if (merged.viewCode == ViewCode(context.group, 0)) merged.viewCode = ViewCode(context.group, -1);
  merged.height = merged.width;
  faces.push_back(merged);
  // Whether the update re-placed or added a tracked face is of no use here: a face is verified
  // once in a call, even when an update moves it afterwards, and the caller learns of the
  // confirmation alone.
  static_cast<void>(UpdateTracks(context, tracks, faces, parked));
  return true;
}

int VerifierFor(int view) { return view >= 1 && view <= 4 ? view : 0; }

void SamplePatch(ConstView8 source, int cx, int cy, float factor, View8 patch) {
  const int f = static_cast<int>(factor * 1024);
  const int r = static_cast<int>(1024 / factor);
  const int half = (kPatchSide * f + 512) >> 11;
  int firstColumn = 0;
  int firstRow = 0;
  int endColumn = kPatchSide;
  int endRow = kPatchSide;
  // Whatever hangs over an edge is turned into patch pixels, plus about one source pixel of
  // margin. At factor 2, `half` is 50 and cx = 30 leaves 20 source pixels missing: (512 + 10240 +
  // 512) >> 10 = 11, which the column then rounds up to a multiple of 4, 12. Skipped samples keep
  // what the patch held, so the caller has to zero it first.
  if (cx - half < 0) firstColumn = (((r + (half - cx) * r + 512) >> 10) + 3) & ~3;
  if (cy - half < 0) firstRow = (r + (half - cy) * r + 512) >> 10;
  if (cx + half >= source.width) endColumn -= (r + (cx + half - source.width) * r + 512) >> 10;
  if (cy + half >= source.height) endRow -= (r + (cy + half - source.height) * r + 512) >> 10;
  firstColumn = std::max(firstColumn, 0);
  firstRow = std::max(firstRow, 0);
  endColumn = std::min(endColumn, kPatchSide);
  endRow = std::min(endRow, kPatchSide);

  const int offset = (kPatchCentre * f + 512) >> 10;
  const int left = cx - offset;
  const int top = cy - offset;
  const int lastColumn = source.width - 1;
  const int lastRow = source.height - 1;
  // Rounding can reach a sample beyond the source; the nearest inside serves.
  for (int v = firstRow; v < endRow; ++v) {
    // The centre of the patch pixel, (v + 0.5) * factor - 0.5 in Q10. Factor 2 thus starts
    // half-way between two source rows: sy = 512, row = top, fy = 512.
    const int sy = (f >> 1) - 512 + v * f;
    const int row = top + (sy >> 10);
    const int fy = sy & 1023;
    const uint8_t* upper = source.rowData(std::clamp(row, 0, lastRow));
    const uint8_t* lower = source.rowData(std::clamp(row + 1, 0, lastRow));
    uint8_t* out = patch.rowData(v);
    for (int u = firstColumn; u < endColumn; ++u) {
      const int sx = (f >> 1) - 512 + u * f;
      const int column = left + (sx >> 10);
      const int fx = sx & 1023;
      const int c0 = std::clamp(column, 0, lastColumn);
      const int c1 = std::clamp(column + 1, 0, lastColumn);
      const int a = upper[c0] * 1024 + (upper[c1] - upper[c0]) * fx;
      const int b = lower[c0] * 1024 + (lower[c1] - lower[c0]) * fx;
      out[u] = static_cast<uint8_t>((a * 1024 + (b - a) * fy) >> 20);
    }
  }
}

PatchPositions VerificationPositions(int scaleIndex, bool everyPosition) {
  const auto entry = std::ranges::find(kSearchOrder, scaleIndex, &WindowScale::index);
  if (entry == kSearchOrder.end()) return {};
  const WindowScale& scale = *entry;
  const int win = WindowSide(FaceRect_WindowScale(kVerifyScales, scaleIndex));
  // Keeps the window's middle within about a quarter of its side from the patch centre. A 20-pixel
  // window gets first = 25 - 5 - 10 + 1 = 11 and end = min(20, 30) = 20, hence 11 to 19 in steps
  // of 1, or 11, 13, 14, 16, 17, 19 in steps of 1.5.
  const int first = std::max(kPatchCentre - (win >> 2) - (win >> 1) + 1, 0);
  const int end = std::min(kPatchCentre + (win >> 2) - (win >> 1), kPatchSide - win);
  const int stepQ10 = everyPosition ? 1024 : static_cast<int>(scale.stepInPatch * 1024);
  PatchPositions positions;
  // Rounding can lift the last position to `end` itself; the window still fits, as `end` is at
  // most kPatchSide - win.
  for (int q = first * 1024; q < end * 1024; q += stepQ10) {
    positions.at[positions.count++] = (q + 512) >> 10;
  }
  return positions;
}

bool SearchPatch(const VerifyContext& context, const PatchSearch& search, Candidates& groupFaces,
                 PixelBox& box) {
  Cascades& cascades = context.cascades;
  const int group = context.group;
  const int f = static_cast<int>(search.factor * 1024.0f);
  const int boundRight = search.bounds.width - 1;
  const int boundBottom = search.bounds.height - 1;
  int nextPair = 1;
  groupFaces.clear();
  for (const WindowScale& scale : kSearchOrder) {
    const double c = FaceRect_WindowScale(kVerifyScales, scale.index);
    const int win = WindowSide(c);
    const PatchPositions positions = VerificationPositions(scale.index, search.everyPosition);
    cascades.SetVerifyScale(search.verifier, c);
    for (const int y : positions) {
      for (const int x : positions) {
        int32_t score = 0;
        if (cascades.Verify(search.verifier, x, y, group, scale.index, score) <= 0) continue;
        // Maps the patch position back around (cx, cy): factor 2, cx = 40 and x = 15 give 40 +
        // (-19968 >> 10) = 20. A negative result becomes 0 without narrowing the width.
        FaceCandidate hit = {score,
                             ViewCode(group, search.view),
                             std::max(search.cx + ((f * (x - kPatchCentre) + 512) >> 10), 0),
                             std::max(search.cy + ((f * (y - kPatchCentre) + 512) >> 10), 0),
                             (win * f + 512) >> 10,
                             kUnpaired,
                             1};
        // One width serves both directions, so the tighter of the right and bottom edges trims the
        // square.
        if (hit.x + hit.width > boundRight) hit.width = boundRight - hit.x;
        if (hit.y + hit.width > boundBottom) hit.width = std::min(hit.width, boundBottom - hit.y);
        groupFaces.push_back(hit);
        FaceCandidate merged;
        if (!PairUp(groupFaces, nextPair, merged)) continue;
        ClearMaskUnder(context.skinMask, merged.x, merged.y, merged.width);
        const int side = 2 * (merged.width >> 1);
        box = {std::max(merged.x, 0), std::max(merged.y, 0), std::min(merged.x + side, boundRight),
               std::min(merged.y + side, boundBottom)};
        groupFaces.clear();
        return true;
      }
    }
  }
  groupFaces.clear();
  return false;
}

void VerifyNewFaces(const VerifyContext& context, TrackList& tracks, Candidates& groupFaces) {
  groupFaces.clear();
  for (int i = 0; i < tracks.count; ++i) {
    TrackedFace& track = tracks.faces[i];
    if (!track.IsActive() || track.verified) continue;
    const PixelBox& box = track.box;
    const int view = track.viewCode - ViewCode(context.group, 0);
    // `box` refers to the track's own box, which SearchPatch overwrites on success, so its size
    // and centre are copied first. A box 58 wide gives factor 2; one narrower than 29 stays at 1
    // and is not enlarged.
    const PatchSearch search = {VerifierFor(view),
                                std::max(static_cast<float>(box.width()) / kFaceInPatch, 1.0f),
                                (box.left + box.right + 1) >> 1,
                                (box.top + box.bottom + 1) >> 1,
                                view,
                                context.working};
    WorkImages& images = context.images;
    // SamplePatch leaves pixels outside the image untouched, so without the fill those of the
    // previous face would remain.
    images.patch.Fill(0);
    SamplePatch(images.working.view().Crop(Rect::Of(context.working)), search.cx, search.cy,
                search.factor, images.patch);
    context.cascades.BuildPatch();
    if (!SearchPatch(context, search, groupFaces, track.box)) {
      track.active = TrackState::kEmpty;
      track.box = {};
    }
    track.verified = true;
  }
}

}  // namespace nimbrel::face

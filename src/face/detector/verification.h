// A second look at every new tracked face with weak evidence: the working image around it is
// resampled into a patch where the face is about 29 pixels wide, and a verifying cascade must find
// two similar windows in it.
#pragma once

#include <array>

#include "base/plane.h"
#include "face/detector/cascades.h"
#include "face/detector/clustering.h"
#include "face/detector/types.h"
#include "face/detector/work_images.h"

namespace nimbrel::face {

struct VerifyContext {
  Cascades& cascades;
  WorkImages& images;
  int group;
  Size working;
  View8 skinMask;
};

// Verifies each active, unverified tracked face once. A face that is not confirmed is dropped;
// one that is gets the merged box of the two windows. `groupFaces` is scratch and left empty.
void VerifyNewFaces(const VerifyContext& context, TrackList& tracks, Candidates& groupFaces);

// The verifying cascade for a view: A1 for the first cascade's faces, A2 to A5 for the others.
int VerifierFor(int view);

// Samples `source` around (cx, cy) with `factor` source pixels per patch pixel. What lies outside
// the source stays 0.
void SamplePatch(ConstView8 source, int cx, int cy, float factor, View8 patch);

// What a search of the patch needs to know about the face.
struct PatchSearch {
  int verifier;  // 0 to 4.
  float factor;  // Working pixels per patch pixel.
  int cx;
  int cy;
  int view;
  Size bounds;  // Of the image the face lies in.
  // A face of another frame is looked for at every position of every scale.
  bool everyPosition = false;
};

// The window positions, across and down alike, that a search of the patch tries at scale index
// `scaleIndex` (0 for the largest window): in steps of 1.5 at the two largest scales and of 1 at
// the others, or at every position. None for an index that is not one of the kVerifyScales.
struct PatchPositions {
  std::array<int, kPatchSide> at{};
  int count = 0;

  const int* begin() const { return at.data(); }
  const int* end() const { return at.data() + count; }
};
PatchPositions VerificationPositions(int scaleIndex, bool everyPosition);

// Searches the patch at five window scales until two similar windows confirm the face; then
// `box` becomes their merged box. Clears `groupFaces`.
bool SearchPatch(const VerifyContext& context, const PatchSearch& search, Candidates& groupFaces,
                 PixelBox& box);

// The pair check for a caller that gathers its own detections in `hits`, `nextPair` starting at 1.
// When the newest hit confirms an earlier alike one without a partner, the mask is cleared under
// their merged box widened on every side by 307 / 2048 of its side, the merged face (of view -1
// when the earlier hit came from the first cascade) is appended to `faces`, and the tracked faces
// are updated with `faces`. True on confirmation.
bool PairAndTrack(const UpdateContext& context, TrackList& tracks, Candidates& hits, int& nextPair,
                  Candidates& faces, Candidates& parked);

}  // namespace nimbrel::face

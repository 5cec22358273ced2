// Merging the detections of one orientation group into faces, and adding the faces to the track
// list of the call.
#pragma once

#include "base/plane.h"
#include "face/detector/types.h"

namespace nimbrel::face {

// The box of a tracked face, reaching a twentieth of its width towards its body in `group`.
PixelBox WithBody(PixelBox box, int group);

// Whether two detections describe the same face: centres within a quarter of the larger width,
// and the larger width below 1.5 times the smaller.
bool AreSimilar(const FaceCandidate& a, const FaceCandidate& b);

// Merges the candidates of `group` that are similar, in twos or more, into `groupFaces`. Lone
// detections stay among the candidates, after them those of other groups. `parked` is scratch.
void ClusterCandidates(int group, Candidates& candidates, Candidates& groupFaces,
                       Candidates& parked);

struct UpdateContext {
  int group;
  Size working;
  View8 skinMask;  // Cleared under the faces that are certain, so finer levels skip them.
};

// Re-places the tracked faces that `groupFaces` shows again, then adds new ones, best first, while
// there is room. Faces that are not added stay in `groupFaces`; `parked` is scratch. True when a
// tracked face was re-placed or added.
bool UpdateTracks(const UpdateContext& context, TrackList& tracks, Candidates& groupFaces,
                  Candidates& parked);

// Clears the mask under a face of working-image pixels.
void ClearMaskUnder(View8 skinMask, int x, int y, int width);

// The active faces first, in `count`; the others hold no face.
void CompactTracks(TrackList& tracks);

// Which of `faces` to keep from each cluster of overlapping ones, with the ratio of intersection
// to area that makes two overlap; in cluster order.
Candidates KeepOnePerCluster(const Candidates& faces, int group, int overlapNumerator);

// `faces` without those nested in a face more than four times their area.
Candidates WithoutNested(const Candidates& faces);

}  // namespace nimbrel::face

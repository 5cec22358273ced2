// The face detector: finds faces in one still picture and reports a box and an orientation code
// for each. It runs on the caller's thread and keeps nothing of one picture for the next.
#pragma once

#include <cstdint>
#include <memory>

#include "base/face_list.h"
#include "base/status.h"
#include "base/version.h"
#include "face/models/models.h"
#include "korvane_nimbrel_front.h"
#include "platform/memory/memory.h"

namespace nimbrel::face {

// Codes of the faces found: 1 upright, 2 crown to the left, 3 crown to the right, 4 upside down
// for faces of the first two cascade pairs, and two views for each of these of the third pair:
// 5 and 12 (upright), 6 and 7 (left), 10 and 11 (right), 8 and 9 (upside down).
inline constexpr int kFirstViewCode = 5;
inline constexpr int kLastViewCode = 12;

// The orientation (1 to 4) of a detector code; other codes as they are.
int32_t FoldFaceCode(int32_t code);

// Which orientation groups the search sweeps.
enum DetectMode : int32_t {
  kModeThreeTurns = 2,  // Upright and both quarter turns, until a face is found.
  kModeUpright = 3,
  kModeCrownLeft = 4,
  kModeCrownRight = 5,
  kModeUpsideDown = 6,
  kModeAllTurns = 8,  // All four, until a face is found.
};

class FaceDetector;

struct FaceDetectorDeleter {
  void operator()(FaceDetector* detector) const;
};
using FaceDetectorPtr = std::unique_ptr<FaceDetector, FaceDetectorDeleter>;

// A working image of 20 * scale pixels on its longer side; at most maxFaces faces a picture.
// kInvalidArgument for maxFaces below 1 or above FaceList::kCapacity, or a scale above 25 (a mode
// outside 2 to 9 counts as 2, a scale below 2 as 2); kFailed when a model does not load;
// kNoMemory. The models are the built-in ones unless `tables` gives others.
Status FaceDetect_Init(MemoryContext context, FaceDetectorPtr& out, int32_t mode, int32_t scale,
                       int32_t maxFaces,
                       std::span<const uint8_t> (*tables)(FaceModel) = FaceModel_Table);

// Called during a search with the faces tracked so far, as Detect reports them, each time the
// search re-places or adds one. A face may still be dropped after a call, when a second look does
// not confirm it.
using FaceDetectCallback = void (*)(const FaceList& faces, void* user);

// Replaces `out` with the faces of `picture`, at most the detector's maxFaces. Their boxes are in
// the picture's pixels, with `right` and `bottom` the last column and row of the face (not one
// past), and their codes are 1 to 12 as above. `callback`, when given, follows the search with
// `user`.
//
// kInvalidArgument for a null picture, a side below 1, a plane that the format needs missing, or
// a pitch shorter than a row (0 is not allowed: pass packed pitches); kNoMemory, with the faces
// found until then. A picture in another format than BGR24, YUYV, I420, planar 4:2:2, NV12, NV21
// or NV16, or more than seven times as long as wide, gives no faces.
Status FaceDetect_Detect(FaceDetector& detector, const ImageRecord* picture, FaceList& out,
                         FaceDetectCallback callback = nullptr, void* user = nullptr);

// Checks faces found in another frame of `frame` pixels (codes 1 to 12) against `picture`, turned
// by a quarter when one of the two is portrait and the other is not, and in each case also
// mirrored. Replaces `out` with the faces confirmed, at most maxFaces, with their turn and view as
// Detect reports them. Faces of other codes are left out. kInvalidArgument for a null or malformed
// picture, an empty frame, or more than (maxFaces + 30) / 2 faces; a picture in another format
// confirms none.
Status FaceDetect_VerifyFaces(FaceDetector& detector, const ImageRecord* picture,
                              const FaceList& faces, Size frame, FaceList& out);

const ShortVersionRecord* FaceDetect_GetVersion();

}  // namespace nimbrel::face

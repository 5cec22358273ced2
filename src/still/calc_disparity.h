// Measuring the depth of one shot.
#pragma once

#include "base/face_list.h"
#include "base/status.h"
#include "korvane_nimbrel_front.h"
#include "still/image_engine.h"

namespace nimbrel::still {

struct DisparityJob {
  int degree = 0;         // The clockwise turn that makes the main picture the left one.
  float fieldOfView = 0;  // Degrees. Only an engine without a calibration uses it.
  FaceList faces;         // Inside the main picture, in its pixels.
};

// kBadState for an engine that only renders. kInvalidArgument unless both pictures are well formed
// and both NV21 or both NV12, the main one has a working size, and the field of view is above 0.
// A pitch of 0 means packed rows.
Status ImageEngine_CheckShot(const ImageEngine& engine, const ImageRecord& main,
                             const ImageRecord& aux, const DisparityJob& job);

// Replaces the engine's depth with that of this shot. Besides the statuses above: kUnsupported for
// a degree other than 0, 90, 180 or 270; kBadState for a calibration that does not fit or pictures
// that yield no depth; kNoMemory.
//
// An engine that only renders keeps its depth. After any other failure there are no faces, and the
// map is empty or, when the pictures and the calibration were usable, all zeros.
Status ImageEngine_CalcDisparity(ImageEngine& engine, const ImageRecord& main,
                                 const ImageRecord& aux, const DisparityJob& job);

}  // namespace nimbrel::still

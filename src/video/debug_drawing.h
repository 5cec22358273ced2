// Diagnostic marks in a rendered frame. What falls outside the frame is left out.
#pragma once

#include "base/face_list.h"
#include "base/plane.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::video {

// The depth map in the top left corner, the weights in the top right one, and a box for each face.
void DrawOverlay(const ImageRecord& dst, ConstView8 map, ConstView8 weights, const FaceList& faces);

// A bright patch on a frame that holds the depth, and a dark one beside it after a matcher reset.
void DrawMarks(const ImageRecord& dst, bool held, bool matcherReset);

// Coloured lines above and below the head.
void VideoVizedar_FaceBox(const ImageRecord& dst, const Face& face);

}  // namespace nimbrel::video

// Moving a matcher's pictures between the working and the matching geometry.
#pragma once

#include "stereo/matcher/context.h"

namespace nimbrel::stereo {

// The shifted disparity into the disparity image.
void StereoMatch_WarpImage(StereoMatchContext& context);

// The remaining three write into the job, so they first wait for a running task.

// The task's result through the same homography, in place.
void StereoMatch_WarpTaskDisparity(StereoMatchContext& context);

// Gives the job's guide the format of the main camera's working colour picture.
void StereoMatch_SetupRectRecords(StereoMatchContext& context);

// The working colour pictures into the rectified ones, black where they do not reach. Scales and
// shifts the auxiliary working picture in place on the way.
void StereoMatch_WarpImagesToRect(StereoMatchContext& context);

}  // namespace nimbrel::stereo

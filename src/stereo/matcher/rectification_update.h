// Keeping a matcher's sampling maps and search range in step with its pictures.
#pragma once

#include <cstdint>

#include "stereo/matcher/context.h"

namespace nimbrel::stereo {

// With `estimate`, and flags that allow it, rectifies anew from the two working pictures. Then
// checks the range. False when either fails, which leaves a new estimate pending.
//
// The caller reads `estimate` from the job, once, because a running task may raise it at any time.
bool StereoMatch_UpdateRectification(StereoMatchContext& context, bool estimate, uint32_t flags);

// For the staged driver: estimates if that is pending, with a tighter range and no check.
void StereoMatch_UpdateRectificationStaged(StereoMatchContext& context);

// How each of the two turns an estimated range into the one to search. `scale` is the matching
// size over the working size along the disparity's axis.
DisparityRange SearchRange(DisparityRange estimated, Mode mode, int degree, float scale);
DisparityRange StagedSearchRange(DisparityRange estimated, Mode mode, int degree, float scale);

}  // namespace nimbrel::stereo

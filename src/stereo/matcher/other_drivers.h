// Ways to drive a matcher that the video engine does not use. All compute depth in software,
// whichever engine is chosen.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "stereo/matcher/stereo_match.h"

namespace nimbrel::stereo {

// Like StereoMatch_Process, but tracks motion at the full matching size and does not warp: the
// disparity image starts with the rows of the matching size, packed.
MatchStatus StereoMatch_ProcessSoftware(StereoMatchContext* context, const ImageRecord* main,
                                        const ImageRecord* aux, uint32_t flags = 0) noexcept;

// The same with the warp, but leaves the rectification to the caller: after kNeedsRectification,
// call StereoMatch_UpdateRectificationStaged and then this again. The range is not checked.
MatchStatus StereoMatch_ProcessStaged(StereoMatchContext* context, const ImageRecord* main,
                                      const ImageRecord* aux, uint32_t flags = 0) noexcept;

// The remaining ones work on the task's result, so they first wait for a running task.

// Computes it on the calling thread, without texture test or motion. The frames are sampled through
// the current rectification; the colour guide is that of the last task. kBadState when there is
// nothing that can be searched, and kNoMemory.
Status DepthMapEstimator_RunSync(StereoMatchContext& context, const ImageRecord& main,
                                 const ImageRecord& aux) noexcept;

// Copies it to the start of the disparity image, packed, and clears the rest.
void DepthMapEstimator_Publish(StereoMatchContext& context);

// Smooths it for the next frame to take, and warps the current frame's disparity once more.
void StereoMatch_SmoothAndWarp(StereoMatchContext& context);

}  // namespace nimbrel::stereo

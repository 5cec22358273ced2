// The blurred version of a frame. It is filtered at a quarter of the size, where a short filter
// reaches far.
#pragma once

#include "korvane_nimbrel_front.h"
#include "video/settings.h"
#include "video/work_image.h"

namespace nimbrel::video {

// From an NV12, NV21 or YV12 frame.
void VideoVizedar_DownscaleInput(Component component, const ImageRecord& frame, WorkImage& half,
                                 WorkImage& quarter);

// Filters `quarter` into `quarterBlur`, and doubles that into `halfBlur`.
void VideoVizedar_BlurBackground(Component component, FilterMode mode, const WorkImage& quarter,
                                 WorkImage& quarterBlur, WorkImage& halfBlur);

}  // namespace nimbrel::video

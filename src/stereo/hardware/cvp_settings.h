// What the vision processor is asked to do: defaults, which a debug file can override.
#pragma once

#include <cstdint>

#include "base/shapes.h"
#include "platform/cvp/cvp.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

inline constexpr char kDebugConfigPath[] = "/data/zeb/config.txt";

struct CvpSettings {
  Size imageSize;  // Of the pair as the processor sees it.
  DfsConfig dfs;   // All but the layouts of the two images; maxDisparity is 4 to 255.
  uint32_t occlusionMinThreshold = 0;
  uint32_t occlusionThreshold = 0;
};

// Reads the section "Preview" of the INI file at `path`, if there is one. `range` is the matcher's
// search range, along an axis of its pictures that is `axisLength` pixels long; unless the file
// fixes it, the count of disparities is the fewest multiple of the step that reaches from the
// range's one end to its other across the processor's width, within the limits.
CvpSettings CvpSettings_Read(const char* path, DisparityRange range, int axisLength);

}  // namespace nimbrel::stereo

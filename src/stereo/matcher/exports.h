// A matcher's pictures in other forms, and estimates of the memory it takes.
#pragma once

#include <cstdint>

#include "stereo/matcher/context.h"

namespace nimbrel::stereo {

enum class DisparityKind : int32_t { kBytes = 0, kWords = 1 };

// Copies the disparity image into the plane of that kind; any other kind copies nothing. The first
// call makes both planes, and throws std::bad_alloc when it cannot.
const DisparityOut& StereoMatch_GetDisparityData(StereoMatchContext& context, DisparityKind kind);

// A camera's working colour picture. One in YUV444_PACKED is first rewritten in place as NV21, with
// the chroma of every second pixel, unless memory is short.
const ImageRecord& StereoMatch_GetLeftImageNV21(StereoMatchContext& context);
const ImageRecord& StereoMatch_GetRightImageNV21(StereoMatchContext& context);

// Bytes, saturating. For a matcher with its rectification, by the size of the main frame; an
// unknown mode counts as working at that size.
int32_t StereoMatch_MemSize(Size mainSize, Mode mode);

// For the rectification alone and for the software estimator, by the working size.
int32_t StereoMatch_RectifyMemSize(Size workSize);
int32_t StereoMatch_EstimatorMemSize(Size workSize);

}  // namespace nimbrel::stereo

#pragma once

#include <cstdint>

#include "base/status.h"
#include "geometry/calibration.h"

namespace nimbrel::interface {

// The body of every exported function runs inside this, so that no exception reaches C code.
inline int32_t Export(FunctionRef<Status()> body) noexcept {
  return static_cast<int32_t>(CatchAll(body));
}

// How a pair of pictures relates to the sizes that the calibration refers to.
inline geometry::StereoCameraInfo CameraInfoFor(const CameraImageInfo& info, Size main, Size aux) {
  return {.mainSize = {info.mainWidth, info.mainHeight},
          .mainScale = static_cast<float>(main.width) / info.mainWidth,
          .auxSize = {info.auxWidth, info.auxHeight},
          .auxScale = static_cast<float>(aux.width) / info.auxWidth};
}

// What both families answer to an OpenCL program.
inline Status RefuseOclKernel(const void* handle, const OclKernel* kernel) {
  const bool wellFormed = handle && kernel && kernel->data && kernel->size != 0;
  return wellFormed ? Status::kFailed : Status::kInvalidArgument;
}

}  // namespace nimbrel::interface

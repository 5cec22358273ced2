// How routines report what went wrong. Lack of memory travels as std::bad_alloc instead, up to
// the routine that reports it as a status.
#pragma once

#include <cstdint>

#include "base/function_ref.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel {

enum class [[nodiscard]] Status : int32_t{
    kOk = NIMBREL_OK,
    kFailed = NIMBREL_FAILED,
    kInvalidArgument = NIMBREL_INVALID_ARGUMENT,
    kUnsupported = NIMBREL_UNSUPPORTED,
    kNoMemory = NIMBREL_NO_MEMORY,
    kBadState = NIMBREL_BAD_STATE,
    kDoesNotFit = 9,  // Only from the calibration blob writer.
    kNoResources = NIMBREL_NO_RESOURCES,
    kNotRectified = NIMBREL_NOT_RECTIFIED,
    kCovered = NIMBREL_COVERED,
    kFlatScene = NIMBREL_FLAT_SCENE,
};

// The status of `work`, or of the exception that it throws: kNoMemory for a failed allocation
// (OpenCV's included), kFailed for any other.
Status CatchAll(FunctionRef<Status()> work) noexcept;

}  // namespace nimbrel

// Works for every status enumeration whose success is 0.
#define NIMBREL_RETURN_IF_ERROR(expression)                                                    \
  do {                                                                                         \
    if (const auto status_ = (expression); static_cast<int32_t>(status_) != 0) return status_; \
  } while (false)

/*
 * Turns exceptions into status codes; a status that the work returns passes through unchanged.
 */
#include "base/status.h"

#include <new>

#include <opencv2/core.hpp>

namespace nimbrel {

Status CatchAll(FunctionRef<Status()> work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Status::kNoMemory;
  } catch (const cv::Exception& error) {
    return error.code == cv::Error::StsNoMem ? Status::kNoMemory : Status::kFailed;
  } catch (...) {
    // Without this handler, other exceptions would reach noexcept and terminate the process.
    return Status::kFailed;
  }
}

}  // namespace nimbrel

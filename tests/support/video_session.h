/*
 * Opens a video handle, fills a request with the library's defaults and, given a size, calibrates
 * the handle. Tests then change the public request directly or through FocusOn, and Process passes
 * it on as it stands at that moment.
 */
#pragma once

#include <gtest/gtest.h>

#include "base/shapes.h"
#include "korvane_nimbrel_front.h"
#include "support/calibrations.h"

namespace nimbrel::test {

// A handle of the video family with its request.
struct VideoSession {
  VideoSession() {
    EXPECT_EQ(ZEB_PXBK_Init_Front(&handle), NIMBREL_OK);
    EXPECT_EQ(ZEB_PXBK_GetDefaultParam_Front(&request), NIMBREL_OK);
  }

  // Calibrated for two ideal cameras of this size.
  explicit VideoSession(Size size) : VideoSession() {
    // The delegated constructor has already opened the handle and filled the request, so the
    // calibration calls have a handle to work on.
    const std::vector<uint8_t> bytes = ShortBlob(IdealCalibration(size));
    const CaliBlob blob = BlobOf(bytes);
    const CameraImageInfo info = {size.width, size.height, size.width, size.height};
    EXPECT_EQ(ZEB_PXBK_SetCaliData_Front(handle, &blob), NIMBREL_OK);
    EXPECT_EQ(ZEB_PXBK_SetCameraImageInfo_Front(handle, &info), NIMBREL_OK);
  }

  ~VideoSession() { ZEB_PXBK_Uninit_Front(&handle); }
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;

  // Changes the stored request alone; the library sees the point at the next Process.
  void FocusOn(Point point) {
    request.focusX = point.x;
    request.focusY = point.y;
  }

  int32_t Process(const ImageRecord& main, const ImageRecord& aux, const ImageRecord& dst) const {
    return ZEB_PXBK_Process_Front(handle, &main, &aux, &dst, &request);
  }

  PxbkHandle* handle = nullptr;
  BokehRequest request{};
};

}  // namespace nimbrel::test

// The exported functions for still pictures, driven the way an application does.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_nimbrel_front.h"
#include "support/calibrations.h"

namespace nimbrel::test {

// Owns one still-picture handle for its whole life. The set-up calls are checked here, while
// Measure and Flip hand their status back, so a test can also expect a failure.
class StillCamera {
 public:
  using Curve = std::array<float, 11>;

  explicit StillCamera(int32_t mode = NIMBREL_MODE_MEASURE) {
    // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor does
    // not allow.
    EXPECT_EQ(ZEB_PXDM_Init_Front(&handle_, mode), NIMBREL_OK);
  }
  // With two equal, parallel cameras without distortion.
  explicit StillCamera(Size size) : StillCamera() {
    Calibrate(ShortBlob(IdealCalibration(size)), size, size);
  }
  ~StillCamera() { ZEB_PXDM_Uninit_Front(&handle_); }
  // A copy would hold the same handle and release it a second time.
  StillCamera(const StillCamera&) = delete;
  StillCamera& operator=(const StillCamera&) = delete;

  PxdmHandle* handle() const { return handle_; }

  // A curve left out is eleven zeros, because the empty braces clear the array.
  void Calibrate(const std::vector<uint8_t>& blob, Size main, Size aux, const Curve& mainCurve = {},
                 const Curve& auxCurve = {}) {
    const CameraImageInfo info = {main.width, main.height, aux.width, aux.height};
    const CaliBlob caliBlob = BlobOf(blob);
    EXPECT_EQ(ZEB_PXDM_SetCameraImageInfo_Front(handle_, &info), NIMBREL_OK);
    EXPECT_EQ(ZEB_PXDM_SetCaliData_Front(handle_, &caliBlob), NIMBREL_OK);
    EXPECT_EQ(ZEB_PXDM_SetDistortionCoef_Front(handle_, mainCurve.data(), auxCurve.data()),
              NIMBREL_OK);
  }

  int32_t Measure(const ImageRecord& main, const ImageRecord& aux, int degree = 0,
                  bool findFaces = false) {
    const DisparityRequest request = {degree, 60, nullptr, nullptr, findFaces ? 1 : 0};
    return ZEB_PXDM_CalcDisparityData_Front(handle_, &main, &aux, &request);
  }

  // The block of the last shot; empty when the library has none.
  std::vector<uint8_t> Block() {
    // Stays 0 if the size call leaves it alone, which makes the block empty.
    int32_t size = 0;
    EXPECT_EQ(ZEB_PXDM_GetDisparityDataSize_Front(handle_, &size), NIMBREL_OK);
    std::vector<uint8_t> block(size);
    // Without this, a failed read would return a block of zeros of the reported size.
    if (ZEB_PXDM_GetDisparityData_Front(handle_, block.data()) != NIMBREL_OK) block.clear();
    return block;
  }

  // The call receives the vector's own bytes and a copy of their count, so it can change the
  // contents but not the length.
  int32_t Flip(std::vector<uint8_t>& block, int32_t direction) {
    return ZEB_PXDM_FlipDisparityData_Front(handle_, block.data(),
                                            static_cast<int32_t>(block.size()), direction);
  }

 private:
  PxdmHandle* handle_ = nullptr;
};

}  // namespace nimbrel::test

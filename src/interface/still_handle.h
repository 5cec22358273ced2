// What the exported functions for still pictures share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/bytes.h"
#include "face/detector/face_detect.h"
#include "geometry/calibration.h"
#include "korvane_nimbrel_front.h"
#include "still/image_engine.h"

struct PxdmHandle : nimbrel::OnPlatformHeap {
  nimbrel::still::EnginePtr engine;             // Never null.
  nimbrel::face::FaceDetectorPtr faceDetector;  // Null when it could not be made.
  nimbrel::geometry::CalibrationBlock calibration{};
  bool calibrationValid = false;  // Of the last blob.
  CameraImageInfo cameraInfo{};
  size_t rawDisparitySize = 0;  // Of the record for which the application last asked the size.
};

namespace nimbrel::interface {

// The application's block or record. A negative size counts as 0.
inline Bytes BytesOf(void* data, int32_t size) {
  return {static_cast<uint8_t*>(data), static_cast<size_t>(std::max(size, 0))};
}
inline ConstBytes BytesOf(const void* data, int32_t size) {
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(std::max(size, 0))};
}

}  // namespace nimbrel::interface

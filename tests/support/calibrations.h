// Calibration blobs, written here without the library's help.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/calibration.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::test {

// Two equal, parallel cameras without distortion.
geometry::CalibrationRecord<double> IdealCalibration(Size size);

// The 512-byte form, and the 2048-byte container with the record as its only entry.
std::vector<uint8_t> ShortBlob(const geometry::CalibrationRecord<double>& record);
std::vector<uint8_t> LongBlob(const geometry::CalibrationRecord<double>& record);

inline CaliBlob BlobOf(const std::vector<uint8_t>& bytes) {
  return {bytes.data(), static_cast<int32_t>(bytes.size())};
}

}  // namespace nimbrel::test

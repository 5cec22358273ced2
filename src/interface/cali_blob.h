// From the calibration blob that a phone stores to the numbers that the engines use.
#pragma once

#include "base/bytes.h"
#include "base/status.h"
#include "geometry/calibration.h"
#include "interface/cali_container.h"

namespace nimbrel::interface {

enum class CaliInput {
  kRecord = 0,  // 512 bytes of single precision, or the 2048-byte container.
  kModule = 1,  // 512 bytes in the calibration module's own layout.
};

// Whether the two cameras exchange their roles.
enum class CameraOrder { kAsStored, kSwapped };

// Parses a blob into `block`, and sets `valid` to whether that succeeded. The block gets whatever
// values were read, zeros if none. kUnsupported for a wrong size; kInvalidArgument for null data
// (nothing is written then), no record, a value that is not finite or too short a focal length.
Status CaliData_Parse(const CaliBlob& blob, geometry::CalibrationBlock& block, bool& valid,
                      CaliInput input = CaliInput::kRecord,
                      CameraOrder order = CameraOrder::kAsStored);

// The 2048-byte container only.
Status CaliBlob2048_Parse(ConstBytes blob, CameraOrder order,
                          geometry::CalibrationValuesOf<double>& values);

// Every known size (200, 388, 512, 2048 and 4112 bytes), in single precision.
Status CaliBlob32_Parse(ConstBytes blob, CameraOrder order, geometry::CalibrationValues& values);

// Converts the calibration module's 512 bytes into a container.
Status CaliBlob512_To2048(ConstBytes module, CameraOrder order, CaliContainer& out);

// The rotation vector of a record's three angles.
geometry::Vec3<double> Rotation_AnglesToVector(const geometry::Vec3<double>& degrees);

}  // namespace nimbrel::interface

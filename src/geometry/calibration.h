// The factory calibration of the camera pair, in the forms that the library passes it around in.
#pragma once

#include <array>

#include "base/shapes.h"
#include "geometry/mat3.h"

namespace nimbrel::geometry {

template <typename T>
struct CameraModel {
  T fx, fy;  // Focal lengths in pixels.
  T cx, cy;  // Principal point in pixels.
  T unused;
  T k1, k2, k3;  // Radial distortion.
  // 100 times the width and height at which the camera was calibrated (0 when not recorded), plus
  // the tangential distortion p1 and p2.
  T widthCode, heightCode;
};

// The size in a camera's two size codes.
Size CodedSize(const CameraModel<float>& camera);

// The 32 numbers of a calibration blob, in their stored order.
template <typename T>
struct CalibrationRecord {
  CameraModel<T> main;
  CameraModel<T> aux;
  Vec3<T> rotation;  // Of the auxiliary camera against the main one, as a rotation vector.
  Vec3<T> angles;    // The same rotation in degrees about x, y and z.
  Vec3<T> translation;
  T unused;
  std::array<T, 2> versionSelectors;
};
static_assert(sizeof(CalibrationRecord<float>) == 32 * sizeof(float));

// The record as the rectification reads it.
using RectifyCalib = CalibrationRecord<float>;

// The 24 numbers of a record that matter, in the order in which the parsers deliver them.
template <typename T>
using CalibrationValuesOf = std::array<T, 24>;
using CalibrationValues = CalibrationValuesOf<float>;

// Those values as a handle keeps them, with three spare slots after each camera's distortion.
using CalibrationBlock = std::array<float, 30>;

template <typename T>
CalibrationValuesOf<T> ValuesOf(const CalibrationRecord<T>& record);
CalibrationValues ValuesOf(const CalibrationBlock& block);

// Leaves the spare slots as they are.
void StoreValues(const CalibrationValues& values, CalibrationBlock& block);

// The angles of the result are 0.
RectifyCalib RectifyCalibOf(const CalibrationValues& values);

// How the pictures that arrive relate to the calibration.
struct StereoCameraInfo {
  Size mainSize;        // The camera's picture size that the calibration refers to.
  float mainScale = 1;  // The width of the pictures that arrive, over that width.
  Size auxSize;
  float auxScale = 1;
  Vec3<float> angleCorrections{};  // Degrees, added to the record's angles.
};

// The calibration in pixels of the pictures that arrive: principal points follow a centred crop
// from the calibrated size, then everything is scaled. The size codes of the result hold only the
// tangential distortion.
RectifyCalib Rectify_FromCalibration(RectifyCalib calib, const StereoCameraInfo& info);

}  // namespace nimbrel::geometry

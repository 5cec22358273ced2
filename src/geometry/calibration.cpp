/*
 * Moves the factory calibration between three layouts (record, 24 ordered values, 30-slot block)
 * by index tables, and fits a record to the pictures that arrive. Storing into a block and reading
 * from it share one slot table, so the values survive the round trip. Fitting strips the sizes
 * from the size codes, so whether sizes are present has to be settled before the first camera is
 * touched.
 */
#include "geometry/calibration.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/numeric.h"
#include "geometry/rotation.h"

namespace nimbrel::geometry {
namespace {

template <typename T>
using RecordNumbers = std::array<T, 32>;

// Where each of the 24 values stands in a record, and in a block.
constexpr std::array kRecordIndex = {20, 21, 22, 26, 27, 28, 5, 6, 8,  9,  7,  15,
                                     16, 18, 19, 17, 0,  1,  2, 3, 10, 11, 12, 13};
// Slots 11 to 13 and 19 to 21 are the spares and do not appear here, so value 11 goes to slot 14
// and value 16 to slot 22.
constexpr std::array kBlockSlot = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 14,
                                   15, 16, 17, 18, 22, 23, 24, 25, 26, 27, 28, 29};

constexpr int kSizeCodeUnit = 100;
constexpr double kSmallestCorrection = 1e-7;  // Degrees.
constexpr double kCorrectionPi = 3.141592647;

// Rounds to the nearest hundred, so distortion of either sign leaves the size intact: 399999.9 and
// 400000.1 both give 4000.
int SizeIn(float code) { return Saturate<int>(code / kSizeCodeUnit + 0.5); }

// Removes the size from a size code and returns it.
int64_t TakeSize(float& code) {
  const int64_t size = SizeIn(code);
  code -= static_cast<float>(kSizeCodeUnit * size);
  return size;
}

// The crop is counted in calibrated pixels and so must come before the scaling: with heights 3000
// and 2250 and scale 0.5, cy loses 375 and is then halved.
void AdaptCamera(CameraModel<float>& camera, bool sizeIsCoded, Size pictureSize, float scale) {
  const int64_t width = TakeSize(camera.widthCode);
  const int64_t height = TakeSize(camera.heightCode);
  if (sizeIsCoded) {
    camera.cx -= static_cast<float>((width - pictureSize.width) / 2);
    camera.cy -= static_cast<float>((height - pictureSize.height) / 2);
  }
  for (float* value : {&camera.fx, &camera.fy, &camera.cx, &camera.cy}) *value *= scale;
}

}  // namespace

Size CodedSize(const CameraModel<float>& camera) {
  return {SizeIn(camera.widthCode), SizeIn(camera.heightCode)};
}

template <typename T>
CalibrationValuesOf<T> ValuesOf(const CalibrationRecord<T>& record) {
  // Compiles only while a record is exactly 32 numbers without padding.
  const auto numbers = std::bit_cast<RecordNumbers<T>>(record);
  CalibrationValuesOf<T> values;
  std::ranges::transform(kRecordIndex, values.begin(), [&](int index) { return numbers[index]; });
  return values;
}

// The template's body is visible only here, so other files can link just these two types.
template CalibrationValuesOf<float> ValuesOf(const CalibrationRecord<float>&);
template CalibrationValuesOf<double> ValuesOf(const CalibrationRecord<double>&);

CalibrationValues ValuesOf(const CalibrationBlock& block) {
  CalibrationValues values;
  std::ranges::transform(kBlockSlot, values.begin(), [&](int slot) { return block[slot]; });
  return values;
}

void StoreValues(const CalibrationValues& values, CalibrationBlock& block) {
  for (size_t i = 0; i < values.size(); ++i) block[kBlockSlot[i]] = values[i];
}

RectifyCalib RectifyCalibOf(const CalibrationValues& values) {
  RecordNumbers<float> numbers{};
  for (size_t i = 0; i < values.size(); ++i) numbers[kRecordIndex[i]] = values[i];
  auto calib = std::bit_cast<RectifyCalib>(numbers);
  calib.versionSelectors = {0, 1};
  return calib;
}

RectifyCalib Rectify_FromCalibration(RectifyCalib calib, const StereoCameraInfo& info) {
  // The main camera's width speaks for all four codes.
  const bool sizeIsCoded = CodedSize(calib.main).width != 0;
  AdaptCamera(calib.main, sizeIsCoded, info.mainSize, info.mainScale);
  AdaptCamera(calib.aux, sizeIsCoded, info.auxSize, info.auxScale);

  const auto counts = [](float angle) { return std::abs(angle) > kSmallestCorrection; };
  // While no correction counts, the stored rotation vector stays bit for bit. Otherwise it is
  // recomputed from the summed angles, and its old value has no influence.
  if (std::ranges::any_of(info.angleCorrections, counts)) {
    for (int i = 0; i < 3; ++i) calib.angles[i] += info.angleCorrections[i];
    calib.rotation = RotationFromDegrees(calib.angles, kCorrectionPi);
  }
  return calib;
}

}  // namespace nimbrel::geometry

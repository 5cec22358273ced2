/*
 * Turns a calibration blob into a flat set of values and judges whether they are usable.
 * CaliData_Parse is the outer entry: ParseValues sends a record straight to CaliBlob32_Parse, and
 * first rewrites a module blob as a container with CaliBlob512_To2048. CaliBlob32_Parse picks the
 * form by size alone; single-precision records go to Decode, containers through CaliBlob2048_Parse
 * and CaliBlob_CheckHeader to the same Decode. The camera exchange has to happen exactly once on
 * each path.
 */
#include "interface/cali_blob.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "geometry/rotation.h"

namespace nimbrel::interface {
namespace {

using geometry::CalibrationRecord;
using geometry::CalibrationValues;
using geometry::CalibrationValuesOf;
using geometry::CameraModel;
using geometry::ValuesOf;
using geometry::Vec3;

constexpr size_t kShortBlobSize = 512;
constexpr size_t kContainerSize = sizeof(CaliContainer);
constexpr double kShortestFocalLength = 10;     // Pixels, exclusive.
constexpr double kSelectorsSetFrom = 0.1;       // Their sum, from which they name a version.
constexpr double kCalibrationPi = 3.141592657;  // The factory's value, which its records assume.

template <typename To, typename From, size_t N>
std::array<To, N> Convert(const std::array<From, N>& values) {
  std::array<To, N> converted;
  std::ranges::transform(values, converted.begin(), [](From v) { return static_cast<To>(v); });
  return converted;
}

template <typename T>
void DeriveRotation(CalibrationRecord<T>& record) {
  // Depends on the angles alone, so it has to run again after they change. The work is done in
  // double for either record type.
  record.rotation = Convert<T>(Rotation_AnglesToVector(Convert<double>(record.angles)));
}

template <typename T>
void CaliRecord_SwapCameras(CalibrationRecord<T>& record) {
  std::swap(record.main, record.aux);
  // Angles and shifts change sign along with the exchange, and the rotation vector is then
  // computed afresh. A record used as stored keeps the vector it came with.
  for (T& angle : record.angles) angle = -angle;
  for (T& shift : record.translation) shift = -shift;
  DeriveRotation(record);
}

// Delivers the values even when they are refused.
template <typename T>
Status Decode(CalibrationRecord<T> record, CameraOrder order, CalibrationValuesOf<T>& values) {
  // Works on this function's own copy, and before ValuesOf, so the delivered values already have
  // the exchanged roles.
  if (order == CameraOrder::kSwapped) CaliRecord_SwapCameras(record);
  values = ValuesOf(record);
  // The engines work in single precision, so that is where a value must be finite.
  const bool finite =
      std::ranges::all_of(Convert<float>(values), [](float v) { return std::isfinite(v); });
  // The smallest of the four decides, so one short focal length refuses the whole record; exactly
  // 10 is refused too.
  const T shortest = std::min({record.main.fx, record.main.fy, record.aux.fx, record.aux.fy});
  return finite && shortest > kShortestFocalLength ? Status::kOk : Status::kInvalidArgument;
}

// The record of a stored container, if it has one of a known version.
std::optional<CalibrationRecord<double>> CaliBlob_CheckHeader(CaliContainer container) {
  using Record = CalibrationRecord<double>;
  // Reverses a local copy. The directory's entries point into it, so the record has to be loaded
  // out by value before this function returns.
  CaliBlob_Reverse(container);

  if (const std::optional<CaliDirectory> directory = CaliBlob_ParseDirectory(container)) {
    // The first entry with either record tag wins; entries with other tags are passed over.
    const auto entry = std::ranges::find_if(directory->entries, [](const CaliEntry& candidate) {
      return candidate.tag == kCaliTagRecordB || candidate.tag == kCaliTagRecordC;
    });
    // A sound directory is final: if it holds no record of the right size, the start of the
    // container is not tried instead.
    if (entry == directory->entries.end() || entry->data.size() != sizeof(Record))
      return std::nullopt;
    return LoadAt<Record>(entry->data, 0);
  }

  // Without a sound directory the record stands at the start, and must name its own version.
  const auto record = LoadAt<Record>(container, 0);
  // Selectors {0, 1} sum to 1 and pass, while {0, 0} or a NaN fails the comparison.
  if (record.versionSelectors[0] + record.versionSelectors[1] >= kSelectorsSetFrom) return record;
  return std::nullopt;
}

// Offsets of one camera's fields in the calibration module's layout.
struct ModuleCamera {
  size_t focal;       // f32
  size_t centre;      // Two i16.
  size_t distortion;  // Three f32.
  size_t size;        // Two i16, the height first.
};
// The fields of the two cameras adjoin: distortion takes bytes 216 to 227 and 228 to 239, size 184
// to 187 and 188 to 191. Byte 239 is the last one read, well inside the 512 that
// CaliBlob512_To2048 insists on.
constexpr ModuleCamera kModuleMain = {12, 16, 216, 184};
constexpr ModuleCamera kModuleAux = {40, 44, 228, 188};
constexpr size_t kModuleAngles = 160;  // Three f32 in radians, about y, x and z.
constexpr size_t kModuleTranslation = 172;

CameraModel<float> ReadModuleCamera(ConstBytes module, const ModuleCamera& at) {
  using ShortPair = std::array<int16_t, 2>;
  const auto focal = LoadAt<float>(module, at.focal);
  const auto [cx, cy] = Convert<float>(LoadAt<ShortPair>(module, at.centre));
  const auto [k1, k2, k3] = LoadAt<Vec3<float>>(module, at.distortion);
  const auto [height, width] = Convert<float>(LoadAt<ShortPair>(module, at.size));
  // One focal length serves both axes. Sizes are stored in hundreds with the height first, so a
  // stored pair (30, 40) becomes width 4000 and height 3000.
  return {focal, focal, cx, cy, 0, k1, k2, k3, 100 * width, 100 * height};
}

CalibrationRecord<float> ReadModuleRecord(ConstBytes module) {
  const auto radians = LoadAt<Vec3<float>>(module, kModuleAngles);
  const auto degrees = [&](int i) {
    return static_cast<float>(radians[i] * 180.0 / std::numbers::pi);
  };
  // Starts from zeros because the rotation and the version selectors are not filled in here; the
  // rotation is left to the caller.
  CalibrationRecord<float> record{};
  record.main = ReadModuleCamera(module, kModuleMain);
  record.aux = ReadModuleCamera(module, kModuleAux);
  // Indexes 1, 0, 2 reorder the module's y, x, z into x, y, z.
  record.angles = {degrees(1), degrees(0), degrees(2)};
  record.translation = LoadAt<Vec3<float>>(module, kModuleTranslation);
  return record;
}

Status ParseValues(ConstBytes blob, CaliInput input, CameraOrder order, CalibrationValues& values) {
  if (input == CaliInput::kRecord) {
    // Narrower than CaliBlob32_Parse, which would also take 200, 388 and 4112 bytes.
    if (blob.size() != kShortBlobSize && blob.size() != kContainerSize) return Status::kUnsupported;
    return CaliBlob32_Parse(blob, order, values);
  }
  if (blob.size() != kShortBlobSize) return Status::kUnsupported;
  CaliContainer container;
  NIMBREL_RETURN_IF_ERROR(CaliBlob512_To2048(blob, order, container));
  // The conversion has already applied the order; passing it on again would exchange the cameras
  // back.
  return CaliBlob32_Parse(container, CameraOrder::kAsStored, values);
}

}  // namespace

Status CaliData_Parse(const CaliBlob& blob, geometry::CalibrationBlock& block, bool& valid,
                      CaliInput input, CameraOrder order) {
  if (blob.data == nullptr) return Status::kInvalidArgument;
  valid = false;
  // A negative size becomes an empty span, which ParseValues refuses by its length.
  const ConstBytes bytes(static_cast<const uint8_t*>(blob.data), std::max(blob.size, 0));
  CalibrationValues values{};
  const Status status = ParseValues(bytes, input, order, values);
  // Runs on failure as well, so the block never keeps values from an earlier blob once the data
  // pointer is accepted.
  geometry::StoreValues(values, block);
  valid = status == Status::kOk;
  return status;
}

Status CaliBlob2048_Parse(ConstBytes blob, CameraOrder order, CalibrationValuesOf<double>& values) {
  if (blob.size() != kContainerSize) return Status::kInvalidArgument;
  const auto record = CaliBlob_CheckHeader(LoadAt<CaliContainer>(blob, 0));
  return record ? Decode(*record, order, values) : Status::kInvalidArgument;
}

Status CaliBlob32_Parse(ConstBytes blob, CameraOrder order, CalibrationValues& values) {
  switch (blob.size()) {
    case 200:
    case 388:
    case kShortBlobSize:
      // The three sizes share the record at their start, and whatever follows it is not read.
      return Decode(LoadAt<CalibrationRecord<float>>(blob, 0), order, values);
    case 4112:  // The 388-byte form behind one leading word.
      return Decode(LoadAt<CalibrationRecord<float>>(blob, sizeof(uint32_t)), order, values);
    case kContainerSize: {
      // Zeroed because CaliBlob2048_Parse leaves it alone when it finds no record, and it is
      // converted below in either case.
      CalibrationValuesOf<double> wide{};
      const Status status = CaliBlob2048_Parse(blob, order, wide);
      values = Convert<float>(wide);
      return status;
    }
    default:
      return Status::kInvalidArgument;
  }
}

Status CaliBlob512_To2048(ConstBytes module, CameraOrder order, CaliContainer& out) {
  if (module.size() != kShortBlobSize) return Status::kInvalidArgument;
  CalibrationRecord<float> record = ReadModuleRecord(module);
  if (order == CameraOrder::kSwapped) {
    CaliRecord_SwapCameras(record);
  } else {
    // The other branch derives the rotation inside CaliRecord_SwapCameras; without this call it
    // would stay zero.
    DeriveRotation(record);
    record.versionSelectors = {0, 1};
  }
  // The cast compiles only while the record is exactly 32 floats. Widened, they make an entry of
  // 256 bytes.
  const auto wide = Convert<double>(std::bit_cast<std::array<float, 32>>(record));
  const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(wide)>>(wide);
  return CaliBlob_WriteSingle({kCaliTagRecordC, bytes}, out);
}

Vec3<double> Rotation_AnglesToVector(const Vec3<double>& degrees) {
  return geometry::RotationFromDegrees(degrees, kCalibrationPi);
}

}  // namespace nimbrel::interface

/*
 * Builds a synthetic stereo calibration and packs it into two byte layouts, so that a parser can
 * be tested against known numbers.
 */
#include "support/calibrations.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "base/bytes.h"

namespace nimbrel::test {

geometry::CalibrationRecord<double> IdealCalibration(Size size) {
  geometry::CalibrationRecord<double> record{};
  // A power of two, so that projecting and projecting back is exact.
  record.main.fx = record.main.fy = std::bit_ceil<unsigned>(std::max(size.width, size.height));
  record.main.cx = size.width / 2;
  record.main.cy = size.height / 2;
  record.main.widthCode = 100.0 * size.width;
  record.main.heightCode = 100.0 * size.height;
  record.aux = record.main;
  record.translation = {10, 0, 0};
  record.versionSelectors = {0, 1};
  return record;
}

std::vector<uint8_t> ShortBlob(const geometry::CalibrationRecord<double>& record) {
  const auto numbers = std::bit_cast<std::array<double, 32>>(record);
  std::vector<uint8_t> blob(512);
  // Each double narrows to a four-byte float, so the 32 numbers fill bytes 0 to 127 and the rest
  // stays zero.
  for (size_t i = 0; i < numbers.size(); ++i) StoreAt(blob, 4 * i, static_cast<float>(numbers[i]));
  return blob;
}

std::vector<uint8_t> LongBlob(const geometry::CalibrationRecord<double>& record) {
  std::vector<uint8_t> blob(2048);
  StoreAt(blob, 0, record);
  // Summed before the trailer is written, so only the record's bytes count; a sum of 0x1234 is
  // stored as 0x12, 0x34.
  const int sum = std::accumulate(blob.begin(), blob.end(), 0);
  const auto high = static_cast<uint8_t>(sum >> 8);
  const auto low = static_cast<uint8_t>(sum);
  StoreAt(blob, 2024, std::array<uint8_t, 8>{0xFF, 0xC1, 0, 0, 1, 0, high, low});
  blob[2039] = 1;
  std::fill(blob.begin() + 2040, blob.end(), 0xFF);
  // Offsets above count from the end of the finished blob: byte 2047 becomes byte 0, and the
  // record ends up last, its bytes backwards.
  std::ranges::reverse(blob);
  return blob;
}

}  // namespace nimbrel::test

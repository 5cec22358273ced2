/*
 * Feeds the calibration parser blobs built from a record whose numbers reveal their own position,
 * then compares the slots it fills. Parse is the common way in: it marks the block beforehand and
 * checks that the valid flag agrees with the status. Damage is done either to the record before
 * packing or to one byte of the finished container, which tells refused values from unreadable
 * directories. The container writer, the module layout and the single-precision parser are tried
 * on inputs laid out by hand.
 */
#include "interface/cali_blob.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <numeric>

#include <gmock/gmock.h>

#include "support/calibrations.h"

namespace nimbrel::interface {
namespace {

using geometry::CalibrationBlock;
using test::LongBlob;
using test::ShortBlob;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using Record = geometry::CalibrationRecord<double>;

// Number i of the record is 100 + i.
Record NumberedRecord() {
  std::array<double, 32> numbers;
  std::iota(numbers.begin(), numbers.end(), 100);
  // Compiles only while Record is exactly 32 doubles, 256 bytes, without padding.
  return std::bit_cast<Record>(numbers);
}

struct Parsed {
  Status status;
  CalibrationBlock block;

  // Converts whatever the block holds and does not look at status.
  geometry::RectifyCalib calib() const {
    return geometry::RectifyCalibOf(geometry::ValuesOf(block));
  }
};

Parsed Parse(const std::vector<uint8_t>& bytes, CaliInput input = CaliInput::kRecord,
             CameraOrder order = CameraOrder::kAsStored) {
  Parsed parsed;
  // No numbered value is negative, so a -1 left afterwards shows a slot the parser did not write.
  parsed.block.fill(-1);
  // Starts as true, so a refusal has to clear it to pass the check below.
  bool valid = true;
  parsed.status = CaliData_Parse(test::BlobOf(bytes), parsed.block, valid, input, order);
  EXPECT_EQ(valid, parsed.status == Status::kOk);
  return parsed;
}

// Changes a byte of a stored container, counted as in the reversed one.
std::vector<uint8_t> WithByte(std::vector<uint8_t> blob, int offset, uint8_t value) {
  // Offset 2047 is stored byte 0 and offset 32 is stored byte 2015; the blob must hold 2048 bytes.
  blob[2047 - offset] = value;
  return blob;
}

TEST(CaliBlob, BothFormsFillTheSameSlots) {
  for (const auto& blob : {ShortBlob(NumberedRecord()), LongBlob(NumberedRecord())}) {
    const Parsed parsed = Parse(blob);
    EXPECT_EQ(parsed.status, Status::kOk);
    // The third distortion number moves behind the next two: 105 to 109 arrive as 105, 106, 108,
    // 109, 107.
    EXPECT_EQ(parsed.block, (CalibrationBlock{120, 121, 122, 126, 127, 128, 105, 106, 108, 109,
                                              107, -1,  -1,  -1,  115, 116, 118, 119, 117, -1,
                                              -1,  -1,  100, 101, 102, 103, 110, 111, 112, 113}));
  }
}

TEST(CaliBlob, RefusesBadValuesInEitherForm) {
  // 1e300 is a finite double but beyond a float's range of about 3.4e38, so testing for NaN and
  // infinity before narrowing would miss it.
  const std::vector<void (*)(Record&)> damages = {
      [](Record& r) { r.main.fx = 10; },           [](Record& r) { r.aux.fy = -500; },
      [](Record& r) { r.aux.fx = NAN; },           [](Record& r) { r.rotation[1] = INFINITY; },
      [](Record& r) { r.main.widthCode = 1e300; }, [](Record& r) { r.translation[2] = NAN; }};
  for (const auto damage : damages) {
    // A fresh record each time, so one bad value alone causes the refusal.
    Record record = NumberedRecord();
    damage(record);
    EXPECT_EQ(Parse(ShortBlob(record)).status, Status::kInvalidArgument);
    EXPECT_EQ(Parse(LongBlob(record)).status, Status::kInvalidArgument);
  }

  const Parsed wrongSize = Parse(std::vector<uint8_t>(1024));
  EXPECT_EQ(wrongSize.status, Status::kUnsupported);
  // A refusal zeroes the calibration values, yet slot 11, which belongs to none of them, keeps its
  // mark.
  EXPECT_THAT(geometry::ValuesOf(wrongSize.block), testing::Each(0));
  EXPECT_EQ(wrongSize.block[11], -1);
}

TEST(CaliBlob, ABadDirectoryFallsBackToAPlainRecordThatNamesItsVersion) {
  Record unversioned = NumberedRecord();
  unversioned.versionSelectors = {};
  // With a sound directory the version selectors may be empty; they matter once the parser falls
  // back.
  EXPECT_EQ(Parse(LongBlob(unversioned)).status, Status::kOk);

  // The marker, the count, the tag, the offset, the length and a byte under the checksum.
  for (int offset : {2047, 2038, 2025, 2026, 2028, 32}) {
    EXPECT_EQ(Parse(WithByte(LongBlob(NumberedRecord()), offset, 0x77)).status, Status::kOk);
    EXPECT_EQ(Parse(WithByte(LongBlob(unversioned), offset, 0x77)).status,
              Status::kInvalidArgument);
  }

  // A sound directory without a record is no reason to fall back.
  EXPECT_EQ(Parse(WithByte(LongBlob(NumberedRecord()), 2025, 0xC2)).status,
            Status::kInvalidArgument);
  EXPECT_EQ(Parse(WithByte(LongBlob(NumberedRecord()), 2039, 0)).status, Status::kInvalidArgument);
}

TEST(CaliBlob, TheWriterPlacesSeveralEntries) {
  const auto record = std::bit_cast<std::array<uint8_t, 256>>(NumberedRecord());
  // 1760 bytes: with 16 fixed bytes, two entries of 8 and the 256-byte record, the container is
  // exactly full.
  const std::vector<uint8_t> other(2048 - 16 - 2 * 8 - 256, 0xFE);
  std::array<CaliEntry, 2> entries = {{{0xFFB2, other}, {kCaliTagRecordB, record}}};
  CaliContainer container;
  ASSERT_EQ(CaliBlob_WriteContainer(entries, container), Status::kOk);
  // The record is found although another entry comes before it.
  EXPECT_EQ(Parse({container.begin(), container.end()}).block,
            Parse(LongBlob(NumberedRecord())).block);

  // One byte longer than the record, so the total is 2049.
  entries[1].data = ConstBytes(other).first(257);
  EXPECT_EQ(CaliBlob_WriteContainer(entries, container), Status::kDoesNotFit);
  EXPECT_EQ(CaliBlob_WriteContainer({}, container), Status::kInvalidArgument);
}

TEST(CaliBlob, SwappingExchangesTheCamerasAndReversesTheirOffset) {
  Record record = NumberedRecord();
  // A quarter turn would mix the second and third offsets if swapping rotated the translation;
  // getting -126, -127, -128 shows that it is just negated.
  record.angles = {90, 0, 0};
  for (const auto& blob : {ShortBlob(record), LongBlob(record)}) {
    const auto calib = Parse(blob, CaliInput::kRecord, CameraOrder::kSwapped).calib();
    EXPECT_EQ(calib.main.fx, 110);
    EXPECT_EQ(calib.aux.k3, 107);
    EXPECT_THAT(calib.translation, ElementsAre(-126, -127, -128));
    EXPECT_THAT(calib.rotation,
                Pointwise(FloatNear(1e-6), {std::numbers::pi_v<float> / 2, 0.f, 0.f}));
  }
}

TEST(CaliBlob, ReadsTheModuleLayout) {
  std::vector<uint8_t> module(512);
  StoreAt(module, 12, 1500.f);
  StoreAt(module, 16, std::array<int16_t, 2>{640, 480});
  StoreAt(module, 40, 900.f);
  StoreAt(module, 160, std::array<float, 6>{0.02f, 0, 0, 11, 12, 13});
  // Each pair comes out exchanged and multiplied by 100: 960, 1280 becomes 128000, 96000.
  StoreAt(module, 184, std::array<int16_t, 4>{960, 1280, 600, 800});
  StoreAt(module, 216, std::array<float, 6>{1, 2, 3, 4, 5, 6});

  const auto calib = Parse(module, CaliInput::kModule).calib();
  using Numbers = std::array<float, 10>;
  // The one stored focal length serves both axes, so 1500 appears twice.
  EXPECT_THAT(std::bit_cast<Numbers>(calib.main),
              ElementsAre(1500, 1500, 640, 480, 0, 1, 2, 3, 128000, 96000));
  EXPECT_THAT(std::bit_cast<Numbers>(calib.aux),
              ElementsAre(900, 900, 0, 0, 0, 4, 5, 6, 80000, 60000));
  EXPECT_THAT(calib.translation, ElementsAre(11, 12, 13));
  // The first stored rotation number ends up negated on the second axis; swapping the cameras
  // turns its sign back.
  EXPECT_THAT(calib.rotation, Pointwise(FloatNear(1e-7), {0.f, -0.02f, 0.f}));

  const auto swapped = Parse(module, CaliInput::kModule, CameraOrder::kSwapped).calib();
  EXPECT_EQ(swapped.main.fx, 900);
  EXPECT_NEAR(swapped.rotation[1], 0.02, 1e-7);
  EXPECT_EQ(Parse(LongBlob(NumberedRecord()), CaliInput::kModule).status, Status::kUnsupported);
}

TEST(CaliBlob, TheSinglePrecisionParserKnowsTheOtherSizes) {
  for (size_t size : {200, 388, 4112, 300}) {
    std::vector<uint8_t> blob = ShortBlob(NumberedRecord());
    // In this size the record starts four bytes in. Inserting before the resize keeps the final
    // length at 4112.
    if (size == 4112) blob.insert(blob.begin(), 4, 0);
    blob.resize(size);
    geometry::CalibrationValues values{};
    const Status status = CaliBlob32_Parse(blob, CameraOrder::kAsStored, values);
    EXPECT_EQ(status, size == 300 ? Status::kInvalidArgument : Status::kOk);
    // 120 is the record's first angle, as in slot 0 of the block; a refused size leaves the zero.
    EXPECT_EQ(values[0], size == 300 ? 0 : 120);
  }
}

}  // namespace
}  // namespace nimbrel::interface

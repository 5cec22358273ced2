/*
 * Pins the byte record that carries a depth map and its faces: how it is written, parsed, mirrored
 * in place and refused when damaged. RecordOf spells the expected bytes out, so the tests hold the
 * layout itself and not merely a round trip. The header is width, height, pitch and number of
 * faces, then come five words for each face and the rows of the map. The marked form puts kMarker
 * in front and two more words between the faces and the map.
 */
#include "still/disparity_data.h"

#include <climits>
#include <vector>

#include <gmock/gmock.h>

namespace nimbrel::still {
namespace {

using Record = std::vector<uint8_t>;
constexpr int kMarker = static_cast<int>(0xFFFF0001);

// Words go in lowest byte first, whatever the host's order: 258 becomes 2, 1, 0, 0, and -1 becomes
// four bytes of 255.
Record RecordOf(const std::vector<int>& words, const Record& map = {}) {
  Record record;
  for (int word : words) {
    for (int shift : {0, 8, 16, 24}) record.push_back(static_cast<uint8_t>(word >> shift));
  }
  for (uint8_t byte : map) record.push_back(byte);
  return record;
}

TEST(DisparityData, WritesThePlainFormAndReadsBoth) {
  Plane8 map({2, 2});
  std::ranges::copy(Record{1, 2, 3, 4}, map.pixels().begin());
  FaceList faces;
  faces.Add({3, {10, 20, 30, 40}});
  Record plain(DisparityData_Size(map.size(), faces));
  DisparityData_Write(map, faces, plain);
  EXPECT_EQ(plain, RecordOf({2, 2, 2, 1, 3, 10, 20, 30, 40}, {1, 2, 3, 4}));

  // The pitch of 3 leaves a padding byte, 9, behind each row of two, so the second row begins at
  // map byte 3 and must read 3, 4.
  Record marked = RecordOf({kMarker, 2, 2, 3, 1, 3, 10, 20, 30, 40, 15, 64}, {1, 2, 9, 3, 4, 9});
  for (const Record* record : {&plain, &marked}) {
    const DisparityData data = DisparityData_Parse(*record).value();
    EXPECT_EQ(data.map.size(), map.size());
    EXPECT_THAT(data.map.row(1), testing::ElementsAre(3, 4));
    EXPECT_TRUE(std::ranges::equal(data.faces, faces));
    EXPECT_EQ(data.matchResult == (std::array{15, 64}), record == &marked);
  }
}

TEST(DisparityData, FlipsMapAndFacesButNotThePadding) {
  const auto record = [](const std::vector<int>& faces, const Record& map) {
    std::vector<int> words = {kMarker, 3, 3, 4, 2};
    for (int word : faces) words.push_back(word);
    for (int word : {15, 64}) words.push_back(word);
    return RecordOf(words, map);
  };
  const Record original =
      record({2, 0, 1, 1, 3, 1, INT_MIN, 0, 2, 1}, {1, 2, 3, 90, 4, 5, 6, 91, 7, 8, 9, 92});
  // The direction is the index here. Rows mirror as 3 - y and columns as 3 - x with the two edges
  // swapped, so 1 to 3 becomes 0 to 2. The edge at INT_MIN has to wrap: 3 - INT_MIN gives INT_MIN
  // + 3, and a second flip brings it back.
  const Record flipped[] = {
      record({2, 0, 0, 1, 2, 4, INT_MIN, 2, 2, 3}, {7, 8, 9, 90, 4, 5, 6, 91, 1, 2, 3, 92}),
      record({3, 2, 1, 3, 3, 1, 1, 0, INT_MIN + 3, 1}, {3, 2, 1, 90, 6, 5, 4, 91, 9, 8, 7, 92})};
  for (int direction : {NIMBREL_FLIP_UPSIDE_DOWN, NIMBREL_FLIP_LEFT_RIGHT}) {
    Record bytes = original;
    ASSERT_EQ(DisparityData_Flip(bytes, direction), Status::kOk);
    EXPECT_EQ(bytes, flipped[direction]);
    ASSERT_EQ(DisparityData_Flip(bytes, direction), Status::kOk);
    EXPECT_EQ(bytes, original);
    EXPECT_EQ(DisparityData_Flip(bytes, 2), Status::kInvalidArgument);
  }
}

// On a map wider than it is tall, rows mirror by the height and columns by the width: a mix-up of
// the two puts the faces beside or below the map.
TEST(DisparityData, FlipsTheFacesOfAMapThatIsNotSquare) {
  constexpr int kWidth = 8;
  constexpr int kHeight = 4;
  Record map;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x <= kWidth; ++x)
      map.push_back(static_cast<uint8_t>(x == kWidth ? 99 : x + 10 * y));
  }
  const Record original = RecordOf({kWidth, kHeight, kWidth + 1, 1, kCrownUp, 2, 0, 4, 1}, map);
  struct Case {
    int32_t direction;
    Face face;
    int cornerX;  // Where the map's top-left value goes.
    int cornerY;
  };
  for (const Case& flip : {Case{NIMBREL_FLIP_UPSIDE_DOWN, {kCrownDown, {2, 3, 4, 4}}, 0, 3},
                           Case{NIMBREL_FLIP_LEFT_RIGHT, {kCrownUp, {4, 0, 6, 1}}, 7, 0}}) {
    Record bytes = original;
    ASSERT_EQ(DisparityData_Flip(bytes, flip.direction), Status::kOk);
    const DisparityData data = DisparityData_Parse(bytes).value();
    ASSERT_EQ(data.faces.size(), 1);
    EXPECT_EQ(data.faces[0], flip.face) << flip.direction;
    EXPECT_EQ(data.map.at(flip.cornerX, flip.cornerY), 0) << flip.direction;
    EXPECT_EQ(data.map.rowData(0)[kWidth], 99) << flip.direction;  // The padding stays.
    ASSERT_EQ(DisparityData_Flip(bytes, flip.direction), Status::kOk);
    EXPECT_EQ(bytes, original) << flip.direction;
  }
}

TEST(DisparityData, RefusesDamagedRecordsAndLeavesThemAlone) {
  // Several of these have the right length for their header, so a check of the length alone lets
  // them pass: 16 - 20 + 12 * 2 is 20 bytes, just what the negative count comes with, and 4 *
  // 0x40000001 wraps to the 4 bytes given.
  const Record damaged[] = {
      {},
      RecordOf({0, 0, 0}),
      RecordOf({kMarker, 0, 0, 0}),
      RecordOf({kMarker, 0, 0, 0, 0}),             // Without the two words.
      RecordOf({2, 2, 2, 0}, {1, 2, 3}),           // A byte short.
      RecordOf({2, 2, 2, 0}, {1, 2, 3, 4, 5}),     // A byte long.
      RecordOf({3, 2, 2, 0}, {1, 2, 3, 4}),        // Wider than the pitch.
      RecordOf({2, 12, 2, -1}, {1, 2, 3, 4}),      // A face count that takes 20 bytes back.
      RecordOf({0, 0, 0, 17}, Record(17 * 20UL)),  // Too many faces.
      RecordOf({2, 4, 0x40000001, 0}, Record(4)),  // A size that wraps in 32 bits.
      RecordOf({1, 65536, 1, 0}, Record(65536)),   // Too tall.
  };
  for (const Record& record : damaged) {
    Record bytes = record;
    EXPECT_EQ(DisparityData_Flip(bytes, NIMBREL_FLIP_LEFT_RIGHT), Status::kBadState);
    EXPECT_EQ(DisparityData_FlipRows(bytes), Status::kBadState);
    // Flipping works in place, so a record has to be found good before its first byte moves.
    EXPECT_EQ(bytes, record);
  }
}

}  // namespace
}  // namespace nimbrel::still

// A stored block or a bare disparity record, as an application hands it back: rendered through
// Process on a render-only handle, and mirrored with Flip.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace nimbrel::fuzz {
namespace {

// Draws a disparity record or a packed block from the input, renders with it and then flips it,
// all on one render-only handle. DrawRecord makes the plain record, and Pack wraps it in the
// stored layout. Render and Flip check that inputs, padding and refused outputs stay untouched.
// Seed writes its values in the order in which the drawing code reads them, so a change to the
// draws needs the same change there.
enum class Kind { kAsGiven, kRecord, kBlock, kPatchedBlock };

constexpr size_t kShortestPackedRecord = 51200;
constexpr size_t kDataOffset = 1056;
constexpr size_t kPieceCount = 50;
constexpr size_t kPieceSize = 1024;
constexpr size_t kPatternSize = 128;
constexpr int kFaceWords = 5;
// Bytes of a drawn map at most: four times what a block needs, and a header may claim any more.
constexpr uint64_t kLargestMap = 4 * kShortestPackedRecord;

// A record with drawn header, faces and map. A block needs one of at least 51200 bytes, so that
// kind gets more rows.
std::vector<uint8_t> DrawRecord(Draws& draw, bool forBlock) {
  const bool marked = draw.Bool();
  // All three candidates are drawn before one is picked, so each choice uses up the same draws.
  // Seed writes all three for that reason.
  const auto width = static_cast<uint32_t>(draw.PickOne<int64_t>(
      {draw.Int(0, 300), draw.Int(0, 70000), static_cast<int64_t>(draw.Word())}));
  const uint32_t pitch = draw.Bool() ? width : width + static_cast<uint32_t>(draw.Int(0, 9));
  uint32_t height = static_cast<uint32_t>(draw.Int(0, 300));
  const auto faceCount = static_cast<uint32_t>(draw.Int(0, 17));
  // Bytes before the map. Two faces without the marker make 16 + 2 * 20 = 56; with it, 4 more in
  // front and 8 behind give 68.
  const size_t faceBytes = (marked ? 4 : 0) + 16 + faceCount * 4 * kFaceWords + (marked ? 8 : 0);
  if (forBlock && pitch > 0 && pitch <= 70000) {
    // Rounds up to the rows that fill the shortest packed record. With 56 bytes before the map and
    // a pitch of 256, 51144 / 256 = 199.8 becomes 200 rows.
    const size_t rows =
        (kShortestPackedRecord - std::min(faceBytes, kShortestPackedRecord) + pitch - 1) / pitch;
    height = std::max<uint32_t>(height, static_cast<uint32_t>(rows));
  }
  // Pitch may be any 32-bit word, so the product needs 64 bits.
  const uint64_t mapBytes = uint64_t{pitch} * height;
  // Three of the four choices leave the size exact; the last may make the record up to 3 bytes too
  // short or too long.
  const auto sizeError = static_cast<int>(draw.PickOne<int64_t>({0, 0, 0, draw.Int(-3, 3)}));
  const uint64_t size = faceBytes + std::min<uint64_t>(mapBytes, kLargestMap);

  std::vector<uint8_t> record(std::max<int64_t>(static_cast<int64_t>(size) + sizeError, 0));
  std::vector<uint8_t> words;
  const auto put = [&](uint32_t word) {
    // Lowest byte first, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) words.push_back(static_cast<uint8_t>(word >> (8 * i)));
  };
  if (marked) put(0xFFFF0001);
  put(width);
  put(height);
  put(pitch);
  put(faceCount);
  for (uint32_t i = 0; i < faceCount; ++i) {
    put(static_cast<uint32_t>(draw.Int(-1, 5)));
    for (int edge = 0; edge < 4; ++edge) put(static_cast<uint32_t>(draw.Int(-40, 360)));
  }
  if (marked) {
    put(draw.Word());
    put(draw.Word());
  }
  // A shortened record with an empty map can be smaller than its own header and faces, so the copy
  // stops at the record's end.
  std::copy_n(words.begin(), std::min(words.size(), record.size()), record.begin());
  const std::vector<uint8_t> pattern = draw.Bytes(static_cast<size_t>(draw.Int(0, 4096)));
  // Fills the rest by repeating the pattern. Without one, the low byte of at * 7 / 3 makes a ramp:
  // position 300 gives 700, stored as 188.
  for (size_t at = words.size(), i = 0; at < record.size(); ++at, ++i) {
    record[at] = pattern.empty() ? static_cast<uint8_t>(at * 7 / 3) : pattern[i % pattern.size()];
  }
  return record;
}

// The stored layout of docs/formats.md, written here without the library's help.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& record) {
  const size_t recordSize = std::max(record.size(), kShortestPackedRecord);
  // A record of 51256 bytes gives 1056 + 51256 + 50 * 128 + 4 = 58716. The last 4 bytes stay zero.
  std::vector<uint8_t> block(kDataOffset + recordSize + kPieceCount * kPatternSize + 4, 0);
  const uint32_t header[8] = {0x44504D50,
                              2 | 100 << 16,
                              1,
                              static_cast<uint32_t>(block.size()),
                              static_cast<uint32_t>(recordSize),
                              kDataOffset,
                              0,
                              0};
  std::memcpy(block.data(), header, sizeof header);
  // Header and filler together take 32 + 1024 = 1056 bytes, which is kDataOffset.
  std::fill_n(block.begin() + sizeof header, 1024, 0x80);
  std::vector<uint8_t> padded = record;
  padded.resize(recordSize);
  // Rows are stored bottom first; the header gives them, when it is sound.
  uint32_t width = 0, height = 0, pitch = 0, faces = 0;
  const bool marked = padded.size() >= 4 && LoadAt<uint32_t>(padded, 0) == 0xFFFF0001;
  const size_t at = marked ? 4 : 0;
  width = LoadAt<uint32_t>(padded, at);
  height = LoadAt<uint32_t>(padded, at + 4);
  pitch = LoadAt<uint32_t>(padded, at + 8);
  faces = LoadAt<uint32_t>(padded, at + 12);
  const uint64_t mapOffset = at + 16 + uint64_t{faces} * 20 + (marked ? 8 : 0);
  // Rows are swapped only if the map ends exactly at the record's end. This also bounds every
  // offset in the loop, since drawn headers may claim far more than the record holds. A record
  // that had to be padded at its end fails the test and keeps its row order.
  if (width <= pitch && faces <= 16 && mapOffset + uint64_t{pitch} * height == padded.size()) {
    // Only `width` bytes of each row change places; the bytes up to the pitch stay. The middle row
    // of an odd height stays too.
    for (uint32_t y = 0; y < height / 2; ++y) {
      std::swap_ranges(padded.begin() + mapOffset + y * pitch,
                       padded.begin() + mapOffset + y * pitch + width,
                       padded.begin() + mapOffset + (height - 1 - y) * pitch);
    }
  }
  uint8_t* out = block.data() + kDataOffset;
  // 50 pieces of 1024 bytes use up the first 51200 bytes, each followed by the bytes 0 to 127.
  // Whatever lies beyond is copied after them without gaps.
  for (size_t piece = 0; piece < kPieceCount; ++piece) {
    out = std::copy_n(padded.data() + piece * kPieceSize, kPieceSize, out);
    for (size_t i = 0; i < kPatternSize; ++i) *out++ = static_cast<uint8_t>(i);
  }
  std::copy(padded.begin() + kShortestPackedRecord, padded.end(), out);
  return block;
}

std::vector<uint8_t> DrawData(Draws& draw, Kind kind) {
  switch (kind) {
    case Kind::kAsGiven:
      return draw.Rest();
    case Kind::kRecord:
      return DrawRecord(draw, false);
    case Kind::kBlock:
      return Pack(DrawRecord(draw, true));
    case Kind::kPatchedBlock: {
      std::vector<uint8_t> block = Pack(DrawRecord(draw, true));
      for (int patches = draw.Small(1, 4); patches > 0; --patches) {
        // Picks one of the eight header words, so a patch can hit the stored sizes or the data
        // offset while the record stays intact.
        const size_t word = static_cast<size_t>(draw.Int(0, 7));
        StoreAt(block, 4 * word, draw.Word());
      }
      // Cuts up to 8 bytes off the end, so the size in the header may exceed the real one.
      block.resize(block.size() - static_cast<size_t>(draw.Int(0, 8)));
      return block;
    }
  }
  return {};
}

// Another format is passed through, so only these leave the destination alone.
bool Refused(int32_t status) { return status == NIMBREL_INVALID_ARGUMENT; }

void Render(Draws& draw, PxdmHandle* handle, const std::vector<uint8_t>& data, int32_t size) {
  const Scene scene = Scene::Draw(draw);
  const uint32_t format =
      draw.PickOne<uint32_t>({TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_BGR24,
                              TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YV12});
  const Size size0 = {draw.Small(1, 96), draw.Small(1, 96)};
  Picture src = Picture::Draw(draw, format, size0);
  src.Show(scene, 0);
  const bool inPlace = draw.Bool();
  const Size dstSize = draw.Bool() ? size0 : Size{draw.Small(1, 96), draw.Small(1, 96)};
  Picture dst = Picture::Draw(draw, draw.Bool() ? format : TD_COLOR_FMT_NV21, dstSize);
  // In place, source and destination are the same picture, and `dst` goes unused though its draws
  // are still made.
  const Picture& target = inPlace ? src : dst;

  for (int round = draw.Small(1, 3); round > 0; --round) {
    // The ranges reach past the picture and past levels 0 to 100 on purpose, so out-of-range focus
    // values are covered.
    const FocusParam focus = {draw.Small(-20, 120), draw.Small(-20, 120), draw.Small(-5, 105)};
    const std::vector<uint8_t> before = data;
    const auto srcBefore = src.Snapshot();
    const auto dstBefore = target.Snapshot();
    const int32_t status = Traced(
        "PXDM_Process", ZEB_PXDM_Process_Front(handle, data.data(), size, src, &focus, target));
    NIMBREL_FUZZ_REQUIRE(status >= NIMBREL_OK && status <= NIMBREL_BAD_STATE);
    NIMBREL_FUZZ_REQUIRE(data == before);
    // In place the source is also the output, so it may change; otherwise it must not.
    NIMBREL_FUZZ_REQUIRE(inPlace || src.Matches(srcBefore));
    NIMBREL_FUZZ_REQUIRE(target.PaddingIntact());
    if (Refused(status)) NIMBREL_FUZZ_REQUIRE(target.Matches(dstBefore));
    if (inPlace && status == NIMBREL_OK) src.Show(scene, 0);  // Refocusing needs the unblurred one.
  }
}

void Flip(Draws& draw, PxdmHandle* handle, const std::vector<uint8_t>& data, int32_t size,
          Kind kind) {
  std::vector<uint8_t> flipped = data;
  const auto direction = static_cast<int32_t>(draw.Int(-1, 2));
  const int32_t status =
      Traced("PXDM_FlipDisparityData",
             ZEB_PXDM_FlipDisparityData_Front(handle, flipped.data(), size, direction));
  NIMBREL_FUZZ_REQUIRE(status == NIMBREL_OK || status == NIMBREL_INVALID_ARGUMENT ||
                       status == NIMBREL_BAD_STATE || status == NIMBREL_FAILED);
  if (status != NIMBREL_OK) {
    // A failed flip must leave the buffer as it was, not half mirrored.
    NIMBREL_FUZZ_REQUIRE(flipped == data);
    return;
  }
  // A bare record holds no filler, so flipping it twice gives it back byte for byte.
  NIMBREL_FUZZ_REQUIRE(std::equal(flipped.begin() + size, flipped.end(), data.begin() + size));
  if (kind == Kind::kRecord || kind == Kind::kAsGiven) {
    std::vector<uint8_t> back = flipped;
    NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_FlipDisparityData_Front(handle, back.data(), size, direction) ==
                         NIMBREL_OK);
    // Input taken as given may start with the same word as a packed block. It is then left out of
    // this comparison, as the filler need not come back unchanged.
    if (size >= 4 && LoadAt<uint32_t>(data, 0) != 0x44504D50) NIMBREL_FUZZ_REQUIRE(back == data);
  }
}

// A sound record or block with a smooth map and two faces, rendered twice into a picture of
// its own and then flipped.
std::vector<uint8_t> Seed(Kind kind, int width, int height, Size picture) {
  constexpr int kFaces = 2;
  SeedWriter seed;
  seed.Int(static_cast<int>(kind), 0, 3).Bool(false);
  seed.Int(width, 0, 300).Int(0, 0, 70000).Int(0, 0, UINT32_MAX).Int(0, 0, 2);
  // Pitch equal to the width, then the rows, the faces and an exact size.
  seed.Bool(true).Int(height, 0, 300).Int(kFaces, 0, 17).Int(0, -3, 3).Int(0, 0, 3);
  for (int i = 0; i < kFaces; ++i) {
    seed.Int(1, -1, 5).Int(width / 4 + i, -40, 360).Int(height / 4, -40, 360);
    seed.Int(width / 2 + i, -40, 360).Int(height / 2, -40, 360);
  }
  seed.Int(0, 0, 4096);
  if (kind == Kind::kPatchedBlock) {
    // One patch: header word 5, the data offset, becomes 32 instead of 1056, and nothing is cut
    // from the end.
    seed.Int(1, 1, 4).Int(5, 0, 7).Int(32, 0, UINT32_MAX).Int(0, 0, 8);
  }
  seed.Int(0, 0, 3);  // The declared size is the buffer's.
  seed.Int(7, 0, UINT32_MAX).Int(4, 1, 8).Int(1, 0, 4).Int(6, 0, 12);
  seed.Int(0, 0, 4).Int(picture.width, 1, 96).Int(picture.height, 1, 96);
  seed.Int(2, 0, 3).Int(3, 1, 37).Int(2, 0, 3).Int(5, 1, 37);  // Padded rows, unequal pitches.
  // Not in place, with a destination of the source's size and format.
  seed.Bool(false).Bool(true).Bool(true).Int(0, 0, 3).Int(0, 0, 3);
  seed.Int(2, 1, 3);
  seed.Int(picture.width / 2, -20, 120).Int(picture.height / 2, -20, 120).Int(80, -5, 105);
  seed.Int(5, -20, 120).Int(5, -20, 120).Int(50, -5, 105);
  seed.Int(1, -1, 2);
  return seed.bytes();
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The 33 by 17 record goes with a 47 by 29 picture, so one seed has a map and a picture of
  // different, odd sizes.
  WriteSeedsIfAsked({Seed(Kind::kRecord, 64, 48, {64, 48}), Seed(Kind::kRecord, 33, 17, {47, 29}),
                     Seed(Kind::kBlock, 256, 200, {64, 50}),
                     Seed(Kind::kPatchedBlock, 256, 200, {64, 50})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  Draws draw(bytes, length);
  const auto kind = static_cast<Kind>(draw.Int(0, 3));
  const std::vector<uint8_t> data = DrawData(draw, kind);
  // The declared size may fall up to 3 bytes short of the buffer. The minimum keeps it from going
  // below zero for tiny data.
  const size_t shortBy = std::min(data.size(), static_cast<size_t>(draw.Int(0, 3)));
  const auto size = static_cast<int32_t>(data.size() - shortBy);

  PxdmHandle* handle = nullptr;
  NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_RENDER) == NIMBREL_OK);
  Render(draw, handle, data, size);
  Flip(draw, handle, data, size, kind);
  ZEB_PXDM_Uninit_Front(&handle);
  return 0;
}

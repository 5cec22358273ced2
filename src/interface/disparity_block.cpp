#include "interface/disparity_block.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

#include "still/disparity_data.h"

namespace nimbrel::interface {
namespace {

constexpr uint32_t kMagic = 0x44504D50;  // "PMPD"

struct BlockHeader {
  uint32_t magic;
  std::array<uint16_t, 2> version;
  uint32_t recordCount;
  uint32_t blockSize;
  uint32_t recordSize;
  uint32_t dataOffset;
  uint32_t reserved;
  uint32_t zero;
};
static_assert(sizeof(BlockHeader) == 32);

constexpr size_t kFillerSize = 1024;
constexpr uint8_t kFiller = 0x80;
constexpr size_t kDataOffset = sizeof(BlockHeader) + kFillerSize;

// The record's start is cut into pieces, each followed by a counting pattern.
constexpr size_t kPieceCount = 50;
constexpr size_t kPieceSize = 1024;
constexpr size_t kPatternSize = 128;
constexpr size_t kAllPatternsSize = kPieceCount * kPatternSize;
static_assert(kPieceCount * kPieceSize == kShortestPackedRecord);

// Only the first of these bytes is written.
constexpr size_t kTrailerSize = 4;

// The interface reports a lack of this memory as kFailed.
Status ReserveRecord(Buffer<uint8_t>& record, size_t size) {
  try {
    record.Resize(size);
    return Status::kOk;
  } catch (const std::bad_alloc&) {
    return Status::kFailed;
  }
}

bool Fits(size_t recordSize, Bytes block) {
  return recordSize >= kShortestPackedRecord && block.size() >= DisparityPack_Size(recordSize);
}

// `write` puts the record at the end of the block, and from there its pieces move to the front.
Status Pack(size_t recordSize, FunctionRef<void(Bytes)> write, Bytes block) {
  const Bytes record = block.subspan(kDataOffset + kAllPatternsSize, recordSize);
  write(record);
  NIMBREL_RETURN_IF_ERROR(still::DisparityData_FlipRows(record));

  const BlockHeader header = {.magic = kMagic,
                              .version = {2, 100},
                              .recordCount = 1,
                              .blockSize = static_cast<uint32_t>(block.size()),
                              .recordSize = static_cast<uint32_t>(recordSize),
                              .dataOffset = kDataOffset,
                              .reserved = 0,
                              .zero = 0};
  StoreAt(block, 0, header);
  uint8_t* out = std::fill_n(block.data() + sizeof(header), kFillerSize, kFiller);
  // A piece and its pattern end no later than the next piece starts, so nothing is overwritten
  // before it has been moved. What follows the pieces is already in its place.
  for (size_t piece = 0; piece < kPieceCount; ++piece) {
    std::memmove(out, record.data() + piece * kPieceSize, kPieceSize);
    out += kPieceSize;
    std::iota(out, out + kPatternSize, uint8_t{0});
    out += kPatternSize;
  }
  block[kDataOffset + kAllPatternsSize + recordSize] = static_cast<uint8_t>(header.reserved);
  return Status::kOk;
}

}  // namespace

size_t DisparityPack_Size(size_t recordSize) {
  return kDataOffset + recordSize + kAllPatternsSize + kTrailerSize;
}

bool DisparityPack_IsPacked(ConstBytes data) {
  return data.size() >= sizeof(kMagic) && LoadAt<uint32_t>(data, 0) == kMagic;
}

size_t DisparityPack_GetRawSize(ConstBytes block) {
  if (block.size() < sizeof(BlockHeader)) return 0;
  const auto header = LoadAt<BlockHeader>(block, 0);
  const bool fits =
      header.recordSize >= kShortestPackedRecord && header.dataOffset >= sizeof(BlockHeader) &&
      uint64_t{header.dataOffset} + header.recordSize + kAllPatternsSize <= block.size();
  return fits ? header.recordSize : 0;
}

Status DisparityPack_Write(ConstBytes record, Bytes block) {
  if (!Fits(record.size(), block) || !still::DisparityData_Parse(record)) return Status::kBadState;
  return Pack(
      record.size(), [&](Bytes at) { std::ranges::copy(record, at.begin()); }, block);
}

Status DisparityPack_WriteFrom(size_t recordSize, FunctionRef<void(Bytes record)> write,
                               Bytes block) {
  if (!Fits(recordSize, block)) return Status::kBadState;
  return Pack(recordSize, write, block);
}

Status DisparityPack_Read(ConstBytes block, Buffer<uint8_t>& record) {
  const size_t recordSize = DisparityPack_GetRawSize(block);
  if (recordSize == 0) return Status::kBadState;
  NIMBREL_RETURN_IF_ERROR(ReserveRecord(record, recordSize));

  const uint8_t* in = block.data() + LoadAt<BlockHeader>(block, 0).dataOffset;
  uint8_t* out = record.data();
  for (size_t piece = 0; piece < kPieceCount; ++piece, in += kPieceSize + kPatternSize) {
    out = std::copy_n(in, kPieceSize, out);
  }
  std::copy_n(in, recordSize - kShortestPackedRecord, out);
  return still::DisparityData_FlipRows(record);
}

}  // namespace nimbrel::interface

/*
 * Reads and writes the tagged blocks of a container, working on its reversed form throughout.
 * There data grows up from offset 0 and the directory grows down from the head, so the two meet in
 * the middle. A reader calls CaliBlob_Reverse before CaliBlob_ParseDirectory;
 * CaliBlob_WriteContainer reverses its own result as the last step. Both sides use the same word
 * order and byte sum.
 */
#include "interface/cali_container.h"

#include <algorithm>
#include <numeric>

namespace nimbrel::interface {
namespace {

// Offsets in the reversed container. The directory grows down from its head.
constexpr size_t kHeadOffset = 2032;
constexpr size_t kFlagsOffset = 2037;
constexpr size_t kCountOffset = 2038;
constexpr size_t kMarkerOffset = 2040;
// All bits set, so it reads the same in either byte order.
constexpr uint64_t kMarker = ~uint64_t{0};

constexpr size_t kMaxEntries = 200;
constexpr std::array<uint16_t, 4> kKnownTags = {kCaliTagRecordB, kCaliTagRecordC, 0xFFB2, 0xFFC2};

// An entry is four big-endian words.
enum EntryField : size_t { kTag = 0, kOffset = 2, kLength = 4, kChecksum = 6, kEntrySize = 8 };

// Entry 0 is at 2024 and entry 1 at 2016. The 200th is at 432, so an index below kMaxEntries
// cannot run below the container.
size_t EntryOffset(size_t index) { return kHeadOffset - kEntrySize * (index + 1); }

uint16_t LoadWord(const CaliContainer& container, size_t offset) {
  return container[offset] << 8 | container[offset + 1];
}

void StoreWord(CaliContainer& container, size_t offset, size_t value) {
  container[offset] = static_cast<uint8_t>(value >> 8);
  container[offset + 1] = static_cast<uint8_t>(value);
}

std::optional<CaliEntry> ParseEntry(const CaliContainer& reversed, size_t at) {
  const uint16_t tag = LoadWord(reversed, at + kTag);
  const size_t offset = LoadWord(reversed, at + kOffset);
  const size_t length = LoadWord(reversed, at + kLength);
  if (std::ranges::count(kKnownTags, tag) == 0) return std::nullopt;
  // The sum is taken in size_t, so two large words cannot wrap round to a small end. An end of
  // exactly 2048 is refused as well.
  if (length == 0 || offset + length >= reversed.size()) return std::nullopt;
  const ConstBytes data = ConstBytes(reversed).subspan(offset, length);
  if (CaliBlob_ByteSum(data) != LoadWord(reversed, at + kChecksum)) return std::nullopt;
  return CaliEntry{tag, data};
}

}  // namespace

void CaliBlob_Reverse(CaliContainer& container) { std::ranges::reverse(container); }

uint16_t CaliBlob_ByteSum(ConstBytes bytes) {
  // Keeps the low 16 bits: 300 bytes of 255 add up to 76500 and give 10964.
  return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::optional<CaliDirectory> CaliBlob_ParseDirectory(const CaliContainer& reversed) {
  const size_t count = LoadWord(reversed, kCountOffset);
  if (LoadAt<uint64_t>(reversed, kMarkerOffset) != kMarker || count > kMaxEntries)
    return std::nullopt;

  CaliDirectory directory{reversed[kFlagsOffset], {}};
  for (size_t i = 0; i < count; ++i) {
    const std::optional<CaliEntry> entry = ParseEntry(reversed, EntryOffset(i));
    // One bad entry discards the whole directory. A count of zero, by contrast, yields a valid
    // directory without entries.
    if (!entry) return std::nullopt;
    directory.entries.push_back(*entry);
  }
  return directory;
}

Status CaliBlob_WriteContainer(std::span<const CaliEntry> entries, CaliContainer& out) {
  if (entries.empty() || entries.size() > kMaxEntries) return Status::kInvalidArgument;
  // The lowest byte of the directory, and so the limit for data: 2024 bytes with one entry, 2016
  // with two.
  const size_t directoryOffset = EntryOffset(entries.size() - 1);
  size_t dataSize = 0;
  for (const CaliEntry& entry : entries) {
    if (entry.data.empty()) return Status::kInvalidArgument;
    dataSize += entry.data.size();
  }
  if (dataSize > directoryOffset) return Status::kDoesNotFit;

  // All refusals come before this line, so they leave the output as it was. The entries' data must
  // lie outside it, or it would be wiped before being copied.
  out.fill(0);
  StoreAt(out, kMarkerOffset, kMarker);
  StoreWord(out, kCountOffset, entries.size());
  size_t offset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [tag, data] = entries[i];
    StoreWord(out, EntryOffset(i) + kTag, tag);
    StoreWord(out, EntryOffset(i) + kOffset, offset);
    StoreWord(out, EntryOffset(i) + kLength, data.size());
    StoreWord(out, EntryOffset(i) + kChecksum, CaliBlob_ByteSum(data));
    std::ranges::copy(data, out.begin() + offset);
    offset += data.size();
  }

  // The gap repeats the first block; no reader looks at it.
  const ConstBytes filler = entries.front().data;
  // The modulus is never zero, since empty entries were refused above.
  for (size_t i = 0; dataSize + i < directoryOffset; ++i)
    out[dataSize + i] = filler[i % filler.size()];
  CaliBlob_Reverse(out);
  return Status::kOk;
}

Status CaliBlob_WriteSingle(const CaliEntry& entry, CaliContainer& out) {
  return CaliBlob_WriteContainer({&entry, 1}, out);
}

}  // namespace nimbrel::interface

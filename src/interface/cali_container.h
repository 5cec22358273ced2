// The container of the 2048-byte calibration blob: tagged blocks behind a directory, the whole
// stored back to front. docs/formats.md has the layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"

namespace nimbrel::interface {

using CaliContainer = std::array<uint8_t, 2048>;

// The two versions of the calibration record, which read alike.
inline constexpr uint16_t kCaliTagRecordB = 0xFFB1;
inline constexpr uint16_t kCaliTagRecordC = 0xFFC1;

struct CaliEntry {
  uint16_t tag;
  ConstBytes data;
};

struct CaliDirectory {
  uint8_t flags;
  std::vector<CaliEntry> entries;  // Their data lies in the container that was parsed.
};

void CaliBlob_Reverse(CaliContainer& container);

uint16_t CaliBlob_ByteSum(ConstBytes bytes);

// Takes the container after CaliBlob_Reverse. Nothing when the marker, the count or any entry's
// tag, bounds or checksum is wrong.
std::optional<CaliDirectory> CaliBlob_ParseDirectory(const CaliContainer& reversed);

// Writes a container as it is stored. kInvalidArgument unless there are 1 to 200 entries, none of
// them empty; kDoesNotFit when they are too long.
Status CaliBlob_WriteContainer(std::span<const CaliEntry> entries, CaliContainer& out);
Status CaliBlob_WriteSingle(const CaliEntry& entry, CaliContainer& out);

}  // namespace nimbrel::interface

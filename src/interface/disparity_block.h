// The block in which an application stores a disparity record: see docs/formats.md.
#pragma once

#include <cstddef>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/status.h"

namespace nimbrel::interface {

// A block cannot hold a shorter record.
inline constexpr size_t kShortestPackedRecord = 51200;

size_t DisparityPack_Size(size_t recordSize);

// Whether `data` starts like a block. Everything else is taken for a bare record.
bool DisparityPack_IsPacked(ConstBytes data);

// The length of the record in a block, or 0 when the block cannot hold what its header claims.
size_t DisparityPack_GetRawSize(ConstBytes block);

// Wraps `record`, whose rows it leaves reversed. kBadState, with nothing written, for a record
// that is damaged or too short, or that does not fit.
Status DisparityPack_Write(Bytes record, Bytes block);

// Unwraps a block into a record that parses. kBadState for a damaged one.
Status DisparityPack_Read(ConstBytes block, Buffer<uint8_t>& record);

// Makes room for a record on its way into or out of a block. The interface reports a lack of this
// memory as kFailed, and so does DisparityPack_Read.
Status ReserveRecord(Buffer<uint8_t>& record, size_t size);

}  // namespace nimbrel::interface

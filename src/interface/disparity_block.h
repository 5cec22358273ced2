// The block in which an application stores a disparity record: see docs/formats.md.
#pragma once

#include <cstddef>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/function_ref.h"
#include "base/status.h"

namespace nimbrel::interface {

// A block cannot hold a shorter record.
inline constexpr size_t kShortestPackedRecord = 51200;

size_t DisparityPack_Size(size_t recordSize);

// Whether `data` starts like a block. Everything else is taken for a bare record.
bool DisparityPack_IsPacked(ConstBytes data);

// The length of the record in a block, or 0 when the block cannot hold what its header claims.
size_t DisparityPack_GetRawSize(ConstBytes block);

// Wraps `record`. kBadState, with nothing written, for a record that is damaged or too short, or
// that does not fit.
Status DisparityPack_Write(ConstBytes record, Bytes block);

// The same for a record of `recordSize` bytes that `write` writes in full into the span it is
// given, which lies inside the block; so the record is not copied on its way. A record that is
// too short or does not fit is refused as above before anything is written; one that `write`
// leaves damaged gives kBadState with the block partly written.
Status DisparityPack_WriteFrom(size_t recordSize, FunctionRef<void(Bytes record)> write,
                               Bytes block);

// Unwraps a block into a record that parses. kBadState for a damaged one, and kFailed when there
// is no memory for the record.
Status DisparityPack_Read(ConstBytes block, Buffer<uint8_t>& record);

}  // namespace nimbrel::interface

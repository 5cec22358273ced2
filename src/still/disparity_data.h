// The record that carries a disparity map and its faces out of the engine and back in. Its layout
// is a stored format: see docs/formats.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"

namespace nimbrel::still {

// What a record holds. The map may be empty, and nothing is known about the faces' numbers.
struct DisparityData {
  ConstView8 map;  // Points into the record.
  FaceList faces;
  // Only in the marked form: the block matcher's shift and its number of disparities.
  std::optional<std::array<int32_t, 2>> matchResult;
};

// Reads either form. Nothing unless the header is sound and accounts for every byte: at most 16
// faces, no side above 65535, and a pitch that holds a row.
std::optional<DisparityData> DisparityData_Parse(ConstBytes record);

// The length of the plain form, and the form itself in exactly that many bytes.
size_t DisparityData_Size(Size map, const FaceList& faces);
void DisparityData_Write(const Plane8& map, const FaceList& faces, Bytes record);

// Mirrors the map and the faces; `direction` is a NIMBREL_FLIP_ value, or the result is
// kInvalidArgument. kBadState for a record that does not parse. A failure changes nothing.
Status DisparityData_Flip(Bytes record, int32_t direction);

// Reverses the order of the map's rows, padding included, and leaves the faces alone. kBadState as
// above.
Status DisparityData_FlipRows(Bytes record);

}  // namespace nimbrel::still

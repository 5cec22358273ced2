// Median filters that leave the border of a map as it is. Windows have an odd side.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"

namespace nimbrel::stereo {

// Reorders the values so that the one of rank size / 2 stands at that index.
void Median_SelectBytes(std::span<uint8_t> values);

// Writes the pixels of the rows [firstRow, endRow) whose window lies inside the plane. The two
// planes are different ones of one size.
void Median_FilterRows(ConstView8 src, View8 dst, int window, int firstRow, int endRow);

// All rows. Without memory the map stays as it is.
void Median_FilterInPlace(View8 map, int window, MemoryContext context = kDefaultHeap);

}  // namespace nimbrel::stereo

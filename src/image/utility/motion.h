// Building blocks for finding motion between frames: differences, integral images and the sums of a
// Lucas-Kanade step.
//
// kNullPointer for a null plane; kUnsupported for a plane that is too small for the others, or a
// rectangle that reaches outside the picture. No rectangle means the whole picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::image {

// dst = |a - b|.
KernelStatus AbsDiff_Plane8(ConstView8 a, ConstView8 b, View8 dst);

// dst = min(|reference - a|, |reference - b|). An empty picture is kUnsupported.
KernelStatus MinAbsDiff3(ConstView8 a, ConstView8 b, ConstView8 reference, View8 dst);

// The same inside the rectangle, and 0 outside.
KernelStatus MinAbsDiff3_Rect(ConstView8 a, ConstView8 b, ConstView8 reference, View8 dst,
                              std::optional<Rect> rect);

// table(x, y) = the sum of the pixels left of column x and above row y, modulo 2^32. The table is
// one larger than the plane in both directions.
KernelStatus Integral_Plane8(ConstView8 src, PlaneView<uint32_t> table);

// The integral of the rectangle alone, at the picture's coordinates. All other entries are 0.
KernelStatus Integral_Plane8Rect(ConstView8 src, PlaneView<uint32_t> table,
                                 std::optional<Rect> rect);

struct Gradient32 {
  int32_t x;
  int32_t y;
};

struct LucasKanadeWindow {
  ConstView8 first;                 // Gives the window's size.
  ConstView<Gradient32> gradients;  // Of the first frame.
  ConstView8 second;                // One column and one row larger.

  // Where the second frame is read between its pixels, as weights out of 256.
  int leftWeight;
  int upperWeight;
};

// Sums over the window, modulo 2^32. The step v solves [gxx gxy; gxy gyy] v = [bx; by], in 1/256.
struct LucasKanadeSums {
  int32_t bx = 0;
  int32_t by = 0;
  int32_t gxx = 0;
  int32_t gxy = 0;
  int32_t gyy = 0;

  friend bool operator==(const LucasKanadeSums&, const LucasKanadeSums&) = default;
};

// Sets bx and by, and keeps the matrix of an earlier iteration.
KernelStatus LucasKanade_MismatchSums(const LucasKanadeWindow& window, LucasKanadeSums& sums);

// Sets all five.
KernelStatus LucasKanade_SystemSums(const LucasKanadeWindow& window, LucasKanadeSums& sums);

struct CountRecord {
  int64_t count;  // Fits 32 bits.
  std::array<std::byte, 152> rest;
};

// dst[i] = (count - 256) / (scale - 1), saturated. A scale below 2 writes nothing.
void Scale_RecordCountsToBytes(std::span<const CountRecord> records, std::span<uint8_t> dst,
                               int64_t scale);

}  // namespace nimbrel::image

/*
 * Compares frames by absolute differences, builds integral images and sums the terms of a
 * Lucas-Kanade step. The functions that return a status check their views before they write, so a
 * refusal changes nothing. The rectangle variants clear the output first and then run the plain
 * routine on cropped views. LucasKanade_SystemSums starts with the mismatch sums and adds the
 * matrix, which later iterations can keep while they refresh only the mismatch.
 */
#include "image/utility/motion.h"

#include <algorithm>

#include "base/numeric.h"
#include "image/kernels/map_pixels.h"
#include "image/utility/checks.h"

namespace nimbrel::image {
namespace {

uint8_t Distance(uint8_t a, uint8_t b) { return std::max(a, b) - std::min(a, b); }

Size OneLarger(Size size) { return {size.width + 1, size.height + 1}; }

// Adds up the rows of `src` onto the table's top row, and leaves its first column alone.
void Accumulate(ConstView8 src, PlaneView<uint32_t> table) {
  for (int y = 0; y < src.height; ++y) {
    uint32_t rowSum = 0;
    for (int x = 0; x < src.width; ++x) {
      rowSum += src.at(x, y);
      // The entry above already holds the rows before this one, so the top row must be 0 at the
      // start. For rows 1 2 and 3 4 the last entry is 3 + 7 = 10.
      table.at(x + 1, y + 1) = table.at(x + 1, y) + rowSum;
    }
  }
}

// The first frame minus the interpolated second one, in 1/256 of a level.
int Mismatch(const LucasKanadeWindow& window, int x, int y) {
  // With a weight from 0 to 256 the blend is at most 256 * 255 = 65280, which fits 16 bits.
  const auto column = [&](int i) -> uint16_t {
    return window.upperWeight * window.second.at(i, y) +
           (256 - window.upperWeight) * window.second.at(i, y + 1);
  };
  // Starts at the right column and moves left by the weight: levels 100 and 200 with leftWeight 64
  // give 51200 - 6400 = 44800, or 175.
  const int second = column(x + 1) + ((column(x) - column(x + 1)) * window.leftWeight >> 8);
  return 256 * window.first.at(x, y) - second;
}

// Unsigned arithmetic wraps where signed overflow would be undefined, and the low 32 bits are the
// same for negative factors.
void AddProduct(int32_t& sum, uint32_t a, uint32_t b) { sum = static_cast<int32_t>(sum + a * b); }

}  // namespace

KernelStatus AbsDiff_Plane8(ConstView8 a, ConstView8 b, View8 dst) {
  if (AnyNull(a, b, dst)) return KernelStatus::kNullPointer;
  if (!AllHold(dst.size(), a, b)) return KernelStatus::kUnsupported;
  MapPixels(
      nullptr, 1, [](uint8_t p, uint8_t q) { return Distance(p, q); }, dst, a, b);
  return KernelStatus::kOk;
}

KernelStatus MinAbsDiff3(ConstView8 a, ConstView8 b, ConstView8 reference, View8 dst) {
  if (AnyNull(a, b, reference, dst)) return KernelStatus::kNullPointer;
  if (dst.empty() || !AllHold(dst.size(), a, b, reference)) return KernelStatus::kUnsupported;
  const auto smaller = [](uint8_t p, uint8_t q, uint8_t r) {
    return std::min(Distance(r, p), Distance(r, q));
  };
  MapPixels(nullptr, 1, smaller, dst, a, b, reference);
  return KernelStatus::kOk;
}

KernelStatus MinAbsDiff3_Rect(ConstView8 a, ConstView8 b, ConstView8 reference, View8 dst,
                              std::optional<Rect> rect) {
  if (AnyNull(a, b, reference, dst)) return KernelStatus::kNullPointer;
  const std::optional<Rect> area = AreaWithin(dst.size(), rect);
  if (!area || !AllHold(dst.size(), a, b, reference)) return KernelStatus::kUnsupported;
  // Comes after the checks but before the inputs are read, so `dst` must not share memory with
  // them.
  Fill(dst, 0);
  // MinAbsDiff3 refuses an empty picture, while an empty rectangle is a valid request for all
  // zeros.
  if (area->empty()) return KernelStatus::kOk;
  return MinAbsDiff3(a.Crop(*area), b.Crop(*area), reference.Crop(*area), dst.Crop(*area));
}

KernelStatus Integral_Plane8(ConstView8 src, PlaneView<uint32_t> table) {
  return Integral_Plane8Rect(src, table, std::nullopt);
}

KernelStatus Integral_Plane8Rect(ConstView8 src, PlaneView<uint32_t> table,
                                 std::optional<Rect> rect) {
  if (AnyNull(src, table)) return KernelStatus::kNullPointer;
  const std::optional<Rect> area = AreaWithin(src.size(), rect);
  // The table must fit the whole picture even when the rectangle is small.
  if (!area || !AllHold(OneLarger(src.size()), table)) return KernelStatus::kUnsupported;
  // Supplies the zero top row and left column that Accumulate builds on. Anything beyond this part
  // of a larger table is left alone.
  Fill(table.Crop(Rect::Of(OneLarger(src.size()))), 0);
  // The crop starts at the rectangle's corner and its first row and column stay 0. A 4 x 2
  // rectangle at (2, 3) fills columns 3 to 6 of rows 4 and 5.
  Accumulate(src.Crop(*area),
             table.Crop(Rect::At({area->left, area->top}, OneLarger(area->size()))));
  return KernelStatus::kOk;
}

KernelStatus LucasKanade_MismatchSums(const LucasKanadeWindow& window, LucasKanadeSums& sums) {
  if (AnyNull(window.first, window.gradients, window.second)) return KernelStatus::kNullPointer;
  const Size size = window.first.size();
  if (!AllHold(size, window.gradients) || !AllHold(OneLarger(size), window.second)) {
    return KernelStatus::kUnsupported;
  }
  sums.bx = sums.by = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int mismatch = Mismatch(window, x, y);
      AddProduct(sums.bx, mismatch, window.gradients.at(x, y).x);
      AddProduct(sums.by, mismatch, window.gradients.at(x, y).y);
    }
  }
  return KernelStatus::kOk;
}

KernelStatus LucasKanade_SystemSums(const LucasKanadeWindow& window, LucasKanadeSums& sums) {
  NIMBREL_RETURN_IF_ERROR(LucasKanade_MismatchSums(window, sums));
  sums.gxx = sums.gxy = sums.gyy = 0;
  for (int y = 0; y < window.first.height; ++y) {
    // The gradient plane may be wider than the window, so the row is cut to the window's width.
    for (const Gradient32 gradient : window.gradients.row(y).first(window.first.width)) {
      AddProduct(sums.gxx, gradient.x, gradient.x);
      AddProduct(sums.gxy, gradient.x, gradient.y);
      AddProduct(sums.gyy, gradient.y, gradient.y);
    }
  }
  return KernelStatus::kOk;
}

void Scale_RecordCountsToBytes(std::span<const CountRecord> records, std::span<uint8_t> dst,
                               int64_t scale) {
  constexpr int kBaseCount = 256;
  assert(dst.size() >= records.size());
  // Keeps the divisor below at 1 or more.
  if (scale < 2) return;
  std::ranges::transform(records, dst.begin(), [=](const CountRecord& record) {
    // Count 1000 at scale 5 gives 744 / 4 = 186; counts under 256 never give more than 0.
    return Saturate<uint8_t>((record.count - kBaseCount) / (scale - 1));
  });
}

}  // namespace nimbrel::image

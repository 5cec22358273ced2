/*
 * Computes box means from running sums, so that the cost per pixel does not grow with the window.
 * The three entry points share one template, which picks a sum type to suit the samples and the
 * radius and then works in bands. A band sums up its first window by columns; for the rows after
 * that it adds the row that enters and subtracts the one that leaves.
 */
#include "render/guided/box_mean.h"

#include <limits>

#include "base/numeric.h"

namespace nimbrel::render {
namespace {

// Adds the running sum of value(x), padded by `radius` repeats at each end, into prefix[1...].
template <typename Sum, typename Value>
void AddPrefixSums(int width, int radius, Value value, Sum* prefix) {
  Sum running = 0;
  // prefix[0] is skipped and stays 0. Adding to the entries lets a later call put another row, or
  // a difference of rows, on top.
  const auto add = [&](Sum term) { *++prefix += running += term; };
  for (int i = 0; i < radius; ++i) add(value(0));
  for (int x = 0; x < width; ++x) add(value(x));
  for (int i = 0; i < radius; ++i) add(value(width - 1));
}

// prefix[k] holds the sum of the first k padded columns over the window's rows. Integer prefixes
// may wrap; their differences are right as long as a window's sum fits `Total`.
template <typename Sum, typename Total, typename Sample>
void BoxMeanBand(ConstView<Sample> src, PlaneView<float> dst, int radius, Rows rows) {
  // In 64 bits, because side * side exceeds an int from radius 23170 on.
  const int64_t side = 2 * radius + 1;
  const float reciprocal = 1.0f / static_cast<float>(side * side);
  Buffer<Sum> prefix(src.width + side, 0);
  for (int y = rows.top - radius; y <= rows.top + radius; ++y) {
    const Sample* const row = src.nearestRow(y).data();
    AddPrefixSums(
        src.width, radius, [=](int x) -> Sum { return row[x]; }, prefix.data());
  }
  for (int y : rows) {
    if (y > rows.top) {
      const Sample* const entering = src.nearestRow(y + radius).data();
      const Sample* const leaving = src.nearestRow(y - radius - 1).data();
      // A negative difference wraps in an unsigned Sum, and the subtraction of prefixes below
      // undoes that.
      const auto change = [=](int x) -> Sum { return entering[x] - leaving[x]; };
      AddPrefixSums(src.width, radius, change, prefix.data());
    }
    float* const out = dst.rowData(y);
    for (int x = 0; x < src.width; ++x) {
      // Pixel x is padded column x + radius, the middle of this range: with radius 1 and x = 0 it
      // covers pixels 0, 0 and 1.
      out[x] = reciprocal * static_cast<float>(static_cast<Total>(prefix[x + side] - prefix[x]));
    }
  }
}

template <typename Sample>
void BoxMean(ParallelEngine* pool, ConstView<Sample> src, PlaneView<float> dst, int radius) {
  assert(src.size() == dst.size());
  ForBands(pool, kGuidedBands, dst.height, [&](Rows rows) {
    if constexpr (std::is_floating_point_v<Sample>) {
      BoxMeanBand<float, float>(src, dst, radius, rows);
    } else if (std::in_range<int32_t>(Square<int64_t>(2 * radius + 1) *
                                      std::numeric_limits<Sample>::max())) {
      // Enough for 8-bit samples up to radius 1450 and for 16-bit ones up to radius 90.
      BoxMeanBand<uint32_t, int32_t>(src, dst, radius, rows);
    } else {
      BoxMeanBand<uint64_t, int64_t>(src, dst, radius, rows);
    }
  });
}

}  // namespace

void GuidedFilter_BoxMeanU8(ParallelEngine* pool, ConstView8 src, PlaneView<float> dst,
                            int radius) {
  BoxMean(pool, src, dst, radius);
}

void GuidedFilter_BoxMeanU16(ParallelEngine* pool, ConstView<uint16_t> src, PlaneView<float> dst,
                             int radius) {
  BoxMean(pool, src, dst, radius);
}

void GuidedFilter_BoxMeanF32(ParallelEngine* pool, ConstView<float> src, PlaneView<float> dst,
                             int radius) {
  BoxMean(pool, src, dst, radius);
}

}  // namespace nimbrel::render

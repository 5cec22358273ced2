// The medians of up to nine values, as networks of minima and maxima without branches.
#include <algorithm>

#include "base/numeric.h"
#include "image/kernels/median.h"

namespace nimbrel::image {
namespace {

// By value, unlike the standard ones, which keeps the loops below vectorised.
uint8_t Min(uint8_t a, uint8_t b) { return a < b ? a : b; }
uint8_t Max(uint8_t a, uint8_t b) { return a > b ? a : b; }

// Clamps c between the smaller and the larger of a and b: for 7, 2, 5 it is Min(7, Max(2, 5)) = 5.
uint8_t MedianOf3(uint8_t a, uint8_t b, uint8_t c) { return Min(Max(a, b), Max(Min(a, b), c)); }

// The smallest and the largest of four values cannot be the median of five.
uint8_t MedianOf5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
  // The larger of the two minima and the smaller of the two maxima are what remains of the four.
  // For 9, 1, 4, 6 these are 4 and 6, and with e = 5 the median is 5.
  return MedianOf3(Max(Min(a, b), Min(c, d)), Min(Max(a, b), Max(c, d)), e);
}

struct SortedThree {
  SortedThree(uint8_t a, uint8_t b, uint8_t c)
      : low(Min(Min(a, b), c)), middle(MedianOf3(a, b, c)), high(Max(Max(a, b), c)) {}

  uint8_t low;
  uint8_t middle;
  uint8_t high;
};

// Three rows of a plane; the medians take the columns to the left, in the middle and to the right.
struct ThreeRows {
  const uint8_t* above;
  const uint8_t* centre;
  const uint8_t* below;

  SortedThree Column(int x) const { return {above[x], centre[x], below[x]}; }

  // Callers name the neighbouring columns themselves, so a border can pass a substitute. Inlining
  // is forced because a call left in the loop of Median3x3_InnerRow would keep it from being
  // vectorised.
  [[gnu::always_inline]] uint8_t SquareMedian(int left, int x, int right) const {
    const SortedThree a = Column(left);
    const SortedThree b = Column(x);
    const SortedThree c = Column(right);
    // Six of the nine values drop out, as each has at least five others on one side of it: the two
    // smaller lows and the smallest middle below, the two larger highs and the largest middle
    // above. Three go on each side, so the median of the rest is that of all nine. Columns 1 2 9,
    // 3 4 5 and 6 7 8 leave 6, 4 and 5, hence 5.
    return MedianOf3(Max(Max(a.low, b.low), c.low), MedianOf3(a.middle, b.middle, c.middle),
                     Min(Min(a.high, b.high), c.high));
  }

  uint8_t CrossMedian(int left, int x, int right) const {
    return MedianOf5(above[x], below[x], centre[left], centre[right], centre[x]);
  }
};

ThreeRows MirroredRows(ConstView8 src, int y) {
  return {src.rowData(MirrorIndex(y - 1, src.height)), src.rowData(y),
          src.rowData(MirrorIndex(y + 1, src.height))};
}

// `out` must not be one of the input rows, or medians already written would enter later ones.
void Cross5Row(ThreeRows in, int width, uint8_t* __restrict out) {
  for (int x = 1; x < width - 1; ++x) out[x] = in.CrossMedian(x - 1, x, x + 1);
  // In a plane one pixel wide both passes write the same column, which does no harm.
  for (int x : {0, width - 1}) {
    out[x] = in.CrossMedian(MirrorIndex(x - 1, width), x, MirrorIndex(x + 1, width));
  }
}

void Corner3Row(ThreeRows in, int width, uint8_t* __restrict out) {
  for (int x = 0; x < width - 1; ++x) {
    // Mirroring makes `below` the row above when this is the last row.
    out[x] = MedianOf3(in.centre[x], in.centre[x + 1], in.below[x]);
  }
  out[width - 1] = in.centre[width - 1];
}

}  // namespace

void Median3x3_InnerRow(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                        uint8_t* __restrict out, int width) {
  const ThreeRows in{above, centre, below};
  for (int x = 1; x < width - 1; ++x) out[x] = in.SquareMedian(x - 1, x, x + 1);
}

void Median3x3_Filter(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  // Without columns `last` would be -1, and the border writes would miss the row.
  if (src.empty()) return;
  const int last = src.width - 1;
  ForBands(pool, bands, src.height, [&](Rows rows) {
    for (int y : rows) {
      const ThreeRows in{src.nearestRow(y - 1).data(), src.rowData(y),
                         src.nearestRow(y + 1).data()};
      uint8_t* const out = dst.rowData(y);
      Median3x3_InnerRow(in.above, in.centre, in.below, out, src.width);
      // The missing column is replaced by the border column itself, unlike the mirroring in
      // Median_Cross5: column 0 takes columns 0, 0 and 1.
      for (int x : {0, last})
        out[x] = in.SquareMedian(std::max(x - 1, 0), x, std::min(x + 1, last));
    }
  });
}

void Median_Cross5(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  // Cross5Row writes columns 0 and width - 1 unconditionally, so it needs at least one column.
  if (src.empty()) return;
  ForBands(pool, bands, src.height, [&](Rows rows) {
    for (int y : rows) Cross5Row(MirroredRows(src, y), src.width, dst.rowData(y));
  });
}

void Median_Corner3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  // Corner3Row likewise copies its last column without testing the width.
  if (src.empty()) return;
  ForBands(pool, bands, src.height, [&](Rows rows) {
    for (int y : rows) Corner3Row(MirroredRows(src, y), src.width, dst.rowData(y));
  });
}

}  // namespace nimbrel::image

/*
 * Each exported function pairs a window with an extreme, and Window::Filter shares the rows out to
 * bands. For each row a band copies the source pixels to the output, then folds in one rectangle
 * after another: first down the columns into a scratch row, then across that row. The output row
 * carries the result from one rectangle to the next, while the neighbours are read from the
 * source, which therefore must not change during the call.
 */
#include "image/kernels/morphology.h"

#include <algorithm>
#include <array>

#include "base/buffer.h"

namespace nimbrel::image {
namespace {

// A centred rectangle. A window is the union of one or more of them.
struct Reach {
  int across;
  int down;
};

struct Largest {
  template <typename T>
  static T Of(T a, T b) {
    return std::max(a, b);
  }
};

struct Smallest {
  template <typename T>
  static T Of(T a, T b) {
    return std::min(a, b);
  }
};

template <typename Extreme, int kReach, typename T>
void ExtremeDown(ConstView<T> src, int y, T* __restrict columns) {
  std::array<const T*, 2 * kReach + 1> rows;
  // Nearest rows stand in for those beyond the plane. They are in the window already, and
  // repeating a value changes no extreme, so the effect is that of clipping.
  for (int k = -kReach; k <= kReach; ++k) rows[k + kReach] = src.nearestRow(y + k).data();
  for (int x = 0; x < src.width; ++x) {
    T extreme = rows[0][x];
    for (int k = 1; k <= 2 * kReach; ++k) extreme = Extreme::Of(extreme, rows[k][x]);
    columns[x] = extreme;
  }
}

// Takes the rectangle around each pixel of row y into `out`. `scratch` holds a row and the
// rectangle's reach on both sides.
template <typename Extreme, Reach kReach, typename T>
void AddRectangle(ConstView<T> src, int y, T* scratch, T* __restrict out) {
  T* const columns = scratch + kReach.across;
  ExtremeDown<Extreme, kReach.down>(src, y, columns);
  // The padding repeats the outermost column extremes, which clips the window at the sides in the
  // same way. It has to follow ExtremeDown, which produces them.
  std::fill_n(scratch, kReach.across, columns[0]);
  std::fill_n(columns + src.width, kReach.across, columns[src.width - 1]);
  for (int x = 0; x < src.width; ++x) {
    T extreme = out[x];
    // Entry x + k of the scratch row is column x + k - across: with a reach of 3, pixel 0 takes
    // columns -3 to 3.
    for (int k = 0; k <= 2 * kReach.across; ++k) extreme = Extreme::Of(extreme, scratch[x + k]);
    out[x] = extreme;
  }
}

template <Reach... kRectangles>
struct Window {
  template <typename Extreme, typename T>
  static void Filter(ParallelEngine* pool, int bands, ConstView<T> src, PlaneView<T> dst) {
    if (src.empty()) return;
    ForBands(pool, bands, src.height, [&](Rows rows) {
      // Each band has a buffer of its own, long enough for the widest rectangle; narrower ones use
      // the front of it.
      Buffer<T> scratch(src.width + 2 * std::max({kRectangles.across...}));
      for (int y : rows) {
        // The centre pixel lies in each rectangle, so it is a valid start for the extreme.
        std::ranges::copy(src.row(y), dst.rowData(y));
        (AddRectangle<Extreme, kRectangles>(src, y, scratch.data(), dst.rowData(y)), ...);
      }
    });
  }
};

using Square3 = Window<Reach{1, 1}>;
using Square7 = Window<Reach{3, 3}>;
using DiscElement57 = Window<Reach{4, 1}, Reach{3, 3}, Reach{0, 4}>;

}  // namespace

void Morph_Dilate3x3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  Square3::Filter<Largest>(pool, bands, src, dst);
}

void Morph_Erode3x3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  Square3::Filter<Smallest>(pool, bands, src, dst);
}

void Max7x7_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  Square7::Filter<Largest>(pool, bands, src, dst);
}

void Min7x7_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  Square7::Filter<Smallest>(pool, bands, src, dst);
}

// The rectangles may overlap, as an extreme can take a pixel twice. Together they cover three rows
// of 9, four of 7 and two of 1: 27 + 28 + 2 = 57 pixels.
void Kernel_Dilate3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  DiscElement57::Filter<Largest>(pool, bands, src, dst);
}

void Kernel_Erode3(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  DiscElement57::Filter<Smallest>(pool, bands, src, dst);
}

void Dilate3x3_I32(ParallelEngine* pool, int bands, ConstView<int32_t> src,
                   PlaneView<int32_t> dst) {
  Square3::Filter<Largest>(pool, bands, src, dst);
}

}  // namespace nimbrel::image

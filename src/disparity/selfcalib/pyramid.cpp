/*
 * Builds the pyramids the tracker reads, and the derivatives of their pictures. Each level is the
 * binomial mean of the finer one at every second pixel, computed in bands of rows. The margins are
 * mirrored once all the levels are complete; after that, areas reaching past the picture can be
 * read without bounds tests, which ScharrDeriv_Compute relies on.
 */
#include "disparity/selfcalib/pyramid.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::disparity {
namespace {

constexpr int kPyrDownBands = 4;
constexpr int kReach = 2;  // Of the binomial filter.

// The weights 1 4 6 4 1 sum to 16. Two passes over 8-bit values reach at most 255 * 256 = 65280,
// and 65408 with the rounding term, so 16 bits are enough.
uint16_t Binomial(int a, int b, int c, int d, int e) { return a + e + 4 * (b + d) + 6 * c; }

void SumColumns(std::array<const uint8_t*, 5> rows, uint16_t* __restrict sums, int width) {
  for (int x = 0; x < width; ++x) {
    sums[x] = Binomial(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x]);
  }
}

// Output x is centred on sums[2 * x] and reads two sums to either side, so both ends of the row
// need kReach valid entries beyond them.
void SumEveryOther(const uint16_t* sums, uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x, sums += 2) {
    out[x] =
        static_cast<uint16_t>(Binomial(sums[-2], sums[-1], sums[0], sums[1], sums[2]) + 128) >> 8;
  }
}

void PyrDown_Rows(ConstView8 src, View8 dst, Rows rows) {
  Buffer<uint16_t> buffer(src.width + 2 * kReach);
  uint16_t* const sums = buffer.data() + kReach;
  for (int y : rows) {
    const auto row = [&](int dy) { return src.rowData(MirrorIndex(2 * y + dy, src.height)); };
    SumColumns({row(-2), row(-1), row(0), row(1), row(2)}, sums, src.width);
    // Columns are summed first, so mirroring four sums per row stands in for mirroring pixels in
    // five rows.
    for (int x : {-2, -1, src.width, src.width + 1}) sums[x] = sums[MirrorIndex(x, src.width)];
    SumEveryOther(sums, dst.rowData(y), dst.width);
  }
}

// What the Scharr filters need of eight pixels in one row.
struct ScharrRow {
  // `before` is the pixel left of the first of the eight; ten pixels are read from there.
  explicit ScharrRow(const uint8_t* before) {
    const auto load = [&](int x) {
      return cv::v_reinterpret_as_s16(cv::v_load_expand(before + x));
    };
    slope = load(2) - load(0);
    smoothed = Smooth(load(0), load(1), load(2));
  }

  static cv::v_int16x8 Smooth(cv::v_int16x8 a, cv::v_int16x8 b, cv::v_int16x8 c) {
    return cv::v_mul_wrap(a + c, cv::v_setall_s16(3)) + cv::v_mul_wrap(b, cv::v_setall_s16(10));
  }

  cv::v_int16x8 slope;
  cv::v_int16x8 smoothed;
};

void ClearOutside(Rect keep, PlaneView<int16_t> plane) {
  Fill(plane.CropRows(0, keep.top), 0);
  Fill(plane.CropRows(keep.bottom, plane.height), 0);
  Fill(plane.Crop({0, 0, keep.left, plane.height}), 0);
  Fill(plane.Crop({keep.right, 0, plane.width, plane.height}), 0);
}

}  // namespace

// Beyond the window: one pixel for the derivatives, and on the right the rest of the last step.
PyramidLevel::PyramidLevel(Size size, Size window)
    : inside_(Rect::At({window.width + 1, window.height + 1}, size)),
      padded_({inside_.right + inside_.left + 2 * kTrackerLanes, inside_.bottom + inside_.top}) {}

// Completes the picture's own rows to the left and right, then copies whole rows up and down. In
// this order the corners are filled as well, from rows whose sides are done.
void PyramidLevel::MirrorIntoMargin() {
  const Rect inside = inside_;
  const int end = padded_.width() - inside.left;
  for (int y = inside.top; y < inside.bottom; ++y) {
    uint8_t* const row = &padded_.at(inside.left, y);
    for (int x = -inside.left; x < 0; ++x) row[x] = row[MirrorIndex(x, inside.width())];
    for (int x = inside.width(); x < end; ++x) row[x] = row[MirrorIndex(x, inside.width())];
  }
  for (int y = 0; y < padded_.height(); ++y) {
    const int source = inside.top + MirrorIndex(y - inside.top, inside.height());
    // Rows of the picture are their own source and are skipped.
    if (source != y) std::ranges::copy(padded_.row(source), padded_.row(y).begin());
  }
}

Pyramid buildOpticalFlowPyramid(ParallelEngine* pool, ConstView8 picture, Size window,
                                int maxLevel) {
  Pyramid pyramid;
  Copy(picture, pyramid.emplace_back(picture.size(), window).picture());
  for (int level = 1; level <= maxLevel; ++level) {
    const Size finer = pyramid.back().size();
    const Size size = {(finer.width + 1) / 2, (finer.height + 1) / 2};
    // Level 0 is exempt from this test. With a 21 x 21 window, a 100 x 60 picture gets a level of
    // 50 x 30; 25 x 15 is too low, so two levels remain.
    if (size.width <= window.width || size.height <= window.height) break;
    pyramid.emplace_back(size, window);
    // Looked up by index, as emplace_back may have moved the earlier levels.
    PyrDown_Run(pool, kPyrDownBands, pyramid[level - 1].picture(), pyramid[level].picture());
  }
  for (PyramidLevel& level : pyramid) level.MirrorIntoMargin();
  return pyramid;
}

void PyrDown_Run(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  // Output rows are independent: a row is written by one band, and the source is just read.
  ForBands(pool, bands, dst.height, [&](Rows rows) { PyrDown_Rows(src, dst, rows); });
}

void ScharrDeriv_Compute(const PyramidLevel& level, Point corner, PlaneView<int16_t> dx,
                         PlaneView<int16_t> dy) {
  const ConstView8 around =
      level.Crop(Rect::At({corner.x - 1, corner.y - 1}, {dx.width + 2, dx.height + 2}));
  // Goes down one strip of eight columns at a time, keeping the filtered rows above and at y so
  // that each row is filtered once per strip. A ramp of one grey level per pixel has a slope of 2
  // here, and 2 * (3 + 10 + 3) = 32.
  for (int x = 0; x < dx.width; x += kTrackerLanes) {
    ScharrRow above(around.rowData(0) + x);
    ScharrRow row(around.rowData(1) + x);
    for (int y = 0; y < dx.height; ++y) {
      const ScharrRow below(around.rowData(y + 2) + x);
      cv::v_store(dx.rowData(y) + x, ScharrRow::Smooth(above.slope, row.slope, below.slope));
      cv::v_store(dy.rowData(y) + x, below.smoothed - above.smoothed);
      above = row;
      row = below;
    }
  }
  // The picture in the area's own coordinates: with the corner at x = -5 it starts in column 5.
  // Clearing the rest keeps mirrored pixels from counting as texture.
  const Rect picture = Rect::At({-corner.x, -corner.y}, level.size()).ClippedTo(dx.size());
  ClearOutside(picture, dx);
  ClearOutside(picture, dy);
}

}  // namespace nimbrel::disparity

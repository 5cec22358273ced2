/*
 * Resamples a plane through a table that holds a source position for each destination pixel, and
 * averages the 2 x 2 block found there. RectMap_Margin measures on such a table how far the
 * positions reach outside the source. RectWarp_Plane needs no margin itself, since it mirrors
 * blocks that cross an edge back inside.
 */
#include "disparity/prepare/rect_warp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "base/numeric.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 8;
constexpr float kFarthestPosition = 1 << 30;

// The margin along one axis, on which the source has `side` pixels.
int AxisMargin(std::span<const float> positions, int side) {
  int before = 0;
  // Starting at side - 2 makes the far margin 0 when nothing reaches over. On 100 pixels the
  // position 100.3 gives 101 + 2 - 100 = 3, and -2.5 gives 3 on the near side.
  int last = side - 2;
  int bounded = 1;
  for (const float position : positions) {
    // NaN fails this comparison too. Such positions count as 0 below, which keeps the conversions
    // to int defined.
    const bool usable = std::abs(position) <= kFarthestPosition;
    const float safe = usable ? position : 0;
    bounded &= static_cast<int>(usable);
    before = std::max(before, -static_cast<int>(std::floor(safe)));
    last = std::max(last, static_cast<int>(std::ceil(safe)));
  }
  return bounded != 0 ? std::max(before, last + 2 - side) : kUnboundedMargin;
}

uint8_t MeanOfFour(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

// The block whose upper left pixel is (x, y), wherever that is.
std::array<uint8_t, 4> MirroredBlock(ConstView8 src, int x, int y) {
  const uint8_t* const upper = src.rowData(MirrorIndex(y, src.height));
  const uint8_t* const lower = src.rowData(MirrorIndex(y + 1, src.height));
  const int left = MirrorIndex(x, src.width);
  const int right = MirrorIndex(x + 1, src.width);
  return {upper[left], upper[right], lower[left], lower[right]};
}

void WarpRow(ConstView8 src, const float* xs, const float* ys, std::span<uint8_t> out) {
  const auto lastX = static_cast<unsigned>(src.width - 1);
  const auto lastY = static_cast<unsigned>(src.height - 1);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto x = static_cast<int>(xs[i]);
    const auto y = static_cast<int>(ys[i]);
    // As unsigned a negative value is huge, so one comparison per axis checks both ends. Staying
    // below the last index leaves room for the neighbours at + 1; with a side of 1 every pixel
    // takes the mirrored path.
    if (static_cast<unsigned>(x) < lastX && static_cast<unsigned>(y) < lastY) [[likely]] {
      const uint8_t* const p = src.data + y * src.pitch + x;
      out[i] = MeanOfFour(p[0], p[1], p[src.pitch], p[src.pitch + 1]);
    } else {
      const std::array block = MirroredBlock(src, x, y);
      out[i] = MeanOfFour(block[0], block[1], block[2], block[3]);
    }
  }
}

}  // namespace

int RectMap_Margin(const geometry::RemapTable& table, Size source) {
  return std::max(AxisMargin(table.x.pixels(), source.width),
                  AxisMargin(table.y.pixels(), source.height));
}

void RectWarp_Plane(ParallelEngine* pool, ConstView8 src, View8 dst,
                    const geometry::RemapTable& table) {
  ForBands(pool, kBands, dst.height, [&](Rows rows) {
    for (int y : rows) WarpRow(src, table.x.row(y).data(), table.y.row(y).data(), dst.row(y));
  });
}

}  // namespace nimbrel::disparity

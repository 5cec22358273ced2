/*
 * Fills a picture by sampling a source through a homography, one output row at a time. Each row
 * gets its own RowWalk, which steps through homogeneous source positions, and goes to one of three
 * routines chosen by channel count. One and three channels share the 12-bit fixed-point path of
 * WalkInFixedPoint and BlendQ12, while other counts blend in floating point.
 */
#include "stereo/imaging/homography_warp.h"

#include "base/numeric.h"
#include "stereo/imaging/row_walk.h"

namespace nimbrel::stereo {
namespace {

constexpr int kFractionBits = 12;
constexpr int kOnePixel = 1 << kFractionBits;

// Calls visit(column, x, y) along a row, with the source position in Q12.
template <typename Visit>
void WalkInFixedPoint(RowWalk walk, int width, Visit visit) {
  const auto scaleAt = [](float depth) {
    return static_cast<float>(Saturate<int>(kOnePixel / double{depth}));
  };
  const bool affine = walk.affine();
  // In the affine case the depth stays the same along the row, so one scale serves it all. At
  // depth 2 the scale is 2048, and walk.x = 30 becomes 61440, which is column 15.
  float scale = scaleAt(walk.depth);
  for (int column = 0; column < width; ++column, walk.Advance()) {
    if (!affine) scale = scaleAt(walk.depth);
    visit(column, Saturate<int>(walk.x * scale), Saturate<int>(walk.y * scale));
  }
}

// Takes only the fractions of x and y.
uint8_t BlendQ12(const uint8_t* corner, int toRight, ptrdiff_t toBelow, int x, int y) {
  // The mask agrees with the callers' right shift for negative positions too: -1024, or -0.25
  // pixels, splits into index -1 and fraction 3072.
  const int fx = x & (kOnePixel - 1), fy = y & (kOnePixel - 1);
  const uint8_t* const below = corner + toBelow;
  const int top = kOnePixel * corner[0] + fx * (corner[toRight] - corner[0]);
  const int bottom = kOnePixel * below[0] + fx * (below[toRight] - below[0]);
  // Needs 64 bits: a difference of 255 * 4096 times a fraction of 4095 is about 4.28e9, beyond an
  // int.
  const int64_t descent = (int64_t{bottom - top} * fy) >> kFractionBits;
  return static_cast<uint8_t>((top + descent) >> kFractionBits);
}

void WarpGrayRow(ConstView8 src, RowWalk walk, uint8_t* out, int width) {
  WalkInFixedPoint(walk, width, [=](int column, int x, int y) {
    // The upper limit is applied last, so a source 2 pixels wide gives 0 and the right neighbour
    // still exists; std::clamp would need ordered limits.
    const int left = std::min(std::max(x >> kFractionBits, 1), src.width - 2);
    const int top = std::min(std::max(y >> kFractionBits, 1), src.height - 2);
    out[column] = BlendQ12(src.rowData(top) + left, 1, src.pitch, x, y);
  });
}

void WarpTripleRow(ConstView<Triple8> src, RowWalk walk, ConstBytes fill, std::span<Triple8> out) {
  WalkInFixedPoint(walk, static_cast<int>(out.size()), [=](int column, int x, int y) {
    const Point corner = {x >> kFractionBits, y >> kFractionBits};
    // The corner may not lie in the last column or row, as the blend reads one pixel further each
    // way.
    if (!Rect{0, 0, src.width - 1, src.height - 1}.Contains(corner)) {
      std::ranges::copy(fill, out[column].begin());
      return;
    }
    const uint8_t* const first = src.As<uint8_t>().rowData(corner.y) + ptrdiff_t{3} * corner.x;
    for (int c = 0; c < 3; ++c) out[column][c] = BlendQ12(first + c, 3, src.pitch, x, y);
  });
}

void WarpAnyRow(ConstView8 src, int channels, RowWalk walk, ConstBytes fill, Bytes out) {
  const Rect corners = {0, 0, src.width / channels - 1, src.height - 1};
  for (size_t at = 0; at + channels <= out.size(); at += channels, walk.Advance()) {
    const float scale = 1 / walk.depth;
    const float x = walk.x * scale, y = walk.y * scale;
    const Point corner = {Saturate<int>(x), Saturate<int>(y)};
    // The sign is tested on the floats because -0.5 could become index 0, which Contains accepts.
    // NaN fails as well and takes the fill.
    if (!(x >= 0 && y >= 0 && corners.Contains(corner))) {
      std::ranges::copy(fill, &out[at]);
      continue;
    }
    for (int c = 0; c < channels; ++c) {
      const int left = corner.x * channels + c;
      out[at + c] =
          static_cast<uint8_t>(Bilinear(src.rowData(corner.y), src.rowData(corner.y + 1), left,
                                        left + channels, x - std::floor(x), y - std::floor(y)));
    }
  }
}

}  // namespace

void HomographyWarp_Bilinear(ConstView8 src, View8 dst, const geometry::Mat3d& dstToSrc,
                             int channels, ConstBytes fill, Point offset) {
  if (channels < 1) return;
  assert(fill.empty() || std::ssize(fill) == channels);
  const geometry::Mat3f h = dstToSrc.Cast<float>();
  for (int y = 0; y < dst.height; ++y) {
    const RowWalk walk(h, static_cast<float>(-offset.x), static_cast<float>(y - offset.y));
    if (channels == 1) {
      WarpGrayRow(src, walk, dst.rowData(y), dst.width);
    } else if (channels == 3) {
      WarpTripleRow(src.As<Triple8>(), walk, fill, dst.As<Triple8>().row(y));
    } else {
      WarpAnyRow(src, channels, walk, fill, dst.row(y));
    }
  }
}

}  // namespace nimbrel::stereo

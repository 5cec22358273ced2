/*
 * Warps a picture by looking up, for each destination pixel, where the inverse homography says it
 * comes from. A homography that amounts to a whole-pixel shift is handled as a rectangle copy.
 * Otherwise BlockGrid computes exact sources at block corners, interpolates linearly between them
 * in fixed point, and hands spans of one row each to a sampler for the format. Destination pixels
 * whose source cannot be read are not written and keep their old content. The last two functions
 * tell how far the sources reach beyond the picture, and so what margin a caller has to provide.
 */
#include "disparity/matching/homography_warp.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/function_ref.h"
#include "base/numeric.h"
#include "disparity/matching/warp_rows.h"
#include "image/image_record.h"

namespace nimbrel::disparity {
namespace {

using geometry::Mat3d;

constexpr int kSubpixels = 1 << kWarpFractionBits;

// Blocks are sized so that at most this many cover the longer side.
constexpr int kMaxBlocksPerSide = 22;
constexpr int kMaxBlockShift = 10;
constexpr int kMinSideForGrid = 20;  // Smaller pictures are a single block.

// A bilinear tap, and one more pixel for the pair that shares it.
constexpr int kSamplingReach = 2;

// Gives the block's side as a power of two. For a longer side of 640, 22 << 4 is 352 and 22 << 5
// is 704, so the shift is 5 and 20 blocks of 32 pixels cover it.
int BlockShift(Size size) {
  const int side = std::max(size.width, size.height);
  if (side < kMinSideForGrid) return kMaxBlockShift;
  int shift = 1;
  while (shift < kMaxBlockShift && side >= kMaxBlocksPerSide << shift) ++shift;
  return shift;
}

// Where `point` comes from. A point on or behind the horizon stays where it is.
geometry::Vec3<double> SourceOf(const Mat3d& inverse, Point point) {
  const geometry::Vec3<double> own = {static_cast<double>(point.x), static_cast<double>(point.y),
                                      1};
  const geometry::Vec3<double> mapped = inverse * own;
  // Written as a negation so that a NaN also takes this way out.
  if (!(mapped[2] > 0)) return own;
  return {mapped[0] / mapped[2], mapped[1] / mapped[2], 1};
}

// The sources of a rectangle's corners, held in 32-bit range.
struct Quad {
  struct Corner {
    // 64 bits wide although the values fit an int, so that the shift in Narrow and the products in
    // SpanOf do not overflow.
    int64_t x, y;
  };
  Corner topLeft, topRight, bottomLeft, bottomRight;
};

template <typename ToInteger>
Quad SourceQuad(const Mat3d& inverse, Rect rect, ToInteger toInteger) {
  // The right and bottom corners lie one past the last pixel, so neighbouring blocks share their
  // corners and the mapping has no jump between them.
  const auto corner = [&](int x, int y) -> Quad::Corner {
    const geometry::Vec3<double> source = SourceOf(inverse, {x, y});
    return {Saturate<int>(toInteger(source[0])), Saturate<int>(toInteger(source[1]))};
  };
  return {corner(rect.left, rect.top), corner(rect.right, rect.top), corner(rect.left, rect.bottom),
          corner(rect.right, rect.bottom)};
}

Quad NearestSourcePixels(const Mat3d& inverse, Size size) {
  return SourceQuad(inverse, Rect::Of(size), [](double value) { return std::round(value); });
}

// The source offset, if to the nearest pixel all four corners have the same one.
std::optional<Point> AsTranslation(const Mat3d& inverse, Size size) {
  // The corners are rounded first, so a homography that moves each of them by less than half a
  // pixel ends as a plain copy.
  const Quad quad = NearestSourcePixels(inverse, size);
  const int64_t left = quad.topLeft.x;
  const int64_t top = quad.topLeft.y;
  const auto at = [](Quad::Corner corner, int64_t x, int64_t y) {
    return corner.x == x && corner.y == y;
  };
  if (!at(quad.topRight, left + size.width, top) || !at(quad.bottomLeft, left, top + size.height) ||
      !at(quad.bottomRight, left + size.width, top + size.height)) {
    return std::nullopt;
  }
  return Point{static_cast<int>(left), static_cast<int>(top)};
}

Status CopyShifted(const ImageRecord& src, const ImageRecord& dst, Point offset) {
  if (offset == Point{}) return image::Image_Copy(src, dst);
  const Size size = image::SizeOf(src);
  // `offset` leads from destination to source. With an offset of (-5, 0), source columns from 0 to
  // width - 5 are copied to column 5 onwards, and the first five destination columns stay as they
  // were. Margins around the picture are not used here.
  const Rect from = Rect::At(offset, size).ClippedTo(size);
  if (from.empty()) return Status::kOk;
  const Rect to = Rect::At({from.left - offset.x, from.top - offset.y}, from.size());
  return image::Image_CopyRect(src, from, dst, to);
}

struct Interval {
  int begin;
  int end;
};

// Narrows `steps`, the pixels along one edge of a block, to those whose source coordinate lies in
// [low, high). That coordinate rises from `from` to `to` over the block's full side.
Interval Narrow(Interval steps, int64_t from, int64_t to, int64_t low, int64_t high, int shift) {
  const auto stepsToReach = [&](int64_t value) {
    // Going from -32 to 480 over 32 pixels, the source rises by 16 a pixel and reaches 0 after (32
    // << 5) / 512 = 2 steps, so pixels 0 and 1 fall away. Rounding up gives the first step at or
    // past `value`, which serves as an inclusive begin and an exclusive end alike. `to` must be
    // greater than `from`, as WritablePart ensures.
    return value <= from ? 0 : Saturate<int>(DivideRoundingUp((value - from) << shift, to - from));
  };
  return {std::max(steps.begin, stepsToReach(low)), std::min(steps.end, stepsToReach(high))};
}

// Cuts the destination into square blocks, and each block into spans for the row samplers.
class BlockGrid {
 public:
  BlockGrid(const Mat3d& inverse, Size size, Rect readable)
      : inverse_(inverse), size_(size), readable_(readable), shift_(BlockShift(size)) {}

  // Rows of blocks run side by side.
  void ForEachSpan(ParallelEngine* pool, FunctionRef<void(const WarpSpan&)> sample) const {
    const int blockRows = DivideRoundingUp(size_.height, side());
    // There is one band per row of blocks, so `sample` may run on several threads at once, though
    // for different destination rows.
    ForBands(pool, blockRows, blockRows, [&](Rows rows) {
      for (int row : rows) WarpBlockRow(row * side(), sample);
    });
  }

 private:
  struct Block {
    Rect area;
    Quad source;    // In 1/16 pixel.
    Rect writable;  // Relative to the area's corner.
  };

  int side() const { return 1 << shift_; }

  // Goes through whole rows rather than block by block, which is kinder to the cache.
  void WarpBlockRow(int top, FunctionRef<void(const WarpSpan&)> sample) const {
    std::vector<Block> blocks;
    for (int left = 0; left < size_.width; left += side()) {
      const Rect area = Rect::At({left, top}, {side(), side()});
      const Quad source = SourceQuad(inverse_, area, [](double at) { return at * kSubpixels; });
      const Rect writable = WritablePart(area, source);
      if (!writable.empty()) blocks.push_back({area, source, writable});
    }
    for (int row = 0; row < side(); ++row) {
      for (const Block& block : blocks) {
        if (row >= block.writable.top && row < block.writable.bottom) sample(SpanOf(block, row));
      }
    }
  }

  // The pixels of `block`, relative to its corner, whose bilinear taps can all be read.
  Rect WritablePart(Rect block, const Quad& quad) const {
    const auto& [topLeft, topRight, bottomLeft, bottomRight] = quad;
    // Narrow divides by these differences, so they must be positive. A block that the homography
    // mirrors, turns too far or collapses is left out altogether.
    if (topRight.x <= topLeft.x || bottomRight.x <= bottomLeft.x || bottomLeft.y <= topLeft.y ||
        bottomRight.y <= topRight.y) {
      return {};
    }
    const auto fine = [](int64_t pixels) { return pixels * kSubpixels; };
    // A tap also reads the next pixel. With 640 readable columns the bound is 639 * 16 = 10224; a
    // source of 10223 still lies in column 638 and reads 638 and 639.
    const int64_t left = fine(readable_.left), right = fine(readable_.right - 1);
    const int64_t top = fine(readable_.top), bottom = fine(readable_.bottom - 1);
    // A block at the right or bottom may stick out of the picture. Its corners still belong to the
    // full side, so just the number of steps is cut.
    const Size visible = block.ClippedTo(size_).size();

    // Sources between two edges are interpolated from them, so a row that is readable on the left
    // and the right edge is readable in between. The same holds for columns with the top and
    // bottom edges.
    Interval rows = Narrow({0, visible.height}, topLeft.y, bottomLeft.y, top, bottom, shift_);
    rows = Narrow(rows, topRight.y, bottomRight.y, top, bottom, shift_);
    Interval columns = Narrow({0, visible.width}, topLeft.x, topRight.x, left, right, shift_);
    columns = Narrow(columns, bottomLeft.x, bottomRight.x, left, right, shift_);
    // At the source's right edge a span does not end in a pair, which reads further to the right.
    const bool atRightEdge = std::max(topRight.x, bottomRight.x) >= fine(size_.width - 1);
    if (atRightEdge && columns.end % 4 == 0) --columns.end;
    return {columns.begin, rows.begin, columns.end, rows.end};
  }

  WarpSpan SpanOf(const Block& block, int row) const {
    const int y = block.area.top + row;
    // The displacement where the block's edge in column x crosses the row, times the block's side.
    const auto onEdge = [&](Quad::Corner upper, Quad::Corner lower, int x) {
      const auto along = [&](int64_t from, int64_t to, int64_t own) {
        // This interpolates down the edge without dividing, so the result is in 1/16 pixel times
        // the side. The step across the row brings in the side once more, which is why `extraBits`
        // is twice the shift. With a side of 32 and a constant displacement of 3 pixels, `left.x`
        // is 48 * 32 = 1536, `step.x` is 0 and `first.x` is 49152, which is 48 << 10.
        return (from - own * kSubpixels) * side() + (to - from) * row;
      };
      return Displacement{along(upper.x, lower.x, x), along(upper.y, lower.y, y)};
    };
    const Quad& source = block.source;
    const Displacement left = onEdge(source.topLeft, source.bottomLeft, block.area.left);
    const Displacement right = onEdge(source.topRight, source.bottomRight, block.area.right);
    const Displacement step = {right.x - left.x, right.y - left.y};
    const int skipped = block.writable.left;
    return {.y = y,
            .begin = block.area.left + skipped,
            .end = block.area.left + block.writable.right,
            .first = {left.x * side() + step.x * skipped, left.y * side() + step.y * skipped},
            .step = step,
            .extraBits = 2 * shift_};
  }

  Mat3d inverse_;
  Size size_;
  Rect readable_;
  int shift_;
};

bool CanWarp(const ImageRecord& src, const ImageRecord& dst, Sampling sampling) {
  const bool knownFormat = src.format == TD_COLOR_FMT_GRAY || image::IsSemiPlanar420(src.format) ||
                           (src.format == TD_COLOR_FMT_GRAY32 && sampling == Sampling::kNearest);
  // Source and destination must be different pictures, since a warp in place would read pixels
  // that it has already overwritten.
  return knownFormat && dst.format == src.format && image::SizeOf(dst) == image::SizeOf(src) &&
         image::LumaOf(dst).data != image::LumaOf(src).data;
}

// `size` is already that of the plane, while the margins are in luma pixels: a margin of 5 leaves
// 2 whole chroma pairs.
Rect ReadableArea(Size size, WarpMargins margins, int subsampling = 1) {
  return {-margins.left / subsampling, -margins.top / subsampling,
          size.width + margins.right / subsampling, size.height + margins.bottom / subsampling};
}

void WarpWords(ParallelEngine* pool, const BlockGrid& grid, const ImageRecord& src,
               const ImageRecord& dst, WarpMargins margins) {
  const WarpSource<uint32_t> source = {image::PlaneOf(src, 0).As<uint32_t>(),
                                       ReadableArea(image::SizeOf(src), margins)};
  const PlaneView<uint32_t> target = image::PlaneOf(dst, 0).As<uint32_t>();
  grid.ForEachSpan(
      pool, [&](const WarpSpan& span) { WarpRow_Nearest32(source, span, target.rowData(span.y)); });
}

void WarpLumaAndChroma(ParallelEngine* pool, const BlockGrid& grid, const ImageRecord& src,
                       const ImageRecord& dst, Sampling sampling, WarpMargins margins) {
  const auto warpLuma = sampling == Sampling::kNearest ? WarpRow_Nearest8 : WarpRow_Bilinear8;
  const WarpSource<uint8_t> luma = {image::LumaOf(src), ReadableArea(image::SizeOf(src), margins)};
  const View8 dstLuma = image::LumaOf(dst);
  WarpSource<Pair8> chroma;
  PlaneView<Pair8> dstChroma;
  if (image::IsSemiPlanar420(src.format)) {
    dstChroma = image::ChromaPairsOf(dst);
    chroma = {image::ChromaPairsOf(src), ReadableArea(dstChroma.size(), margins, 2)};
  }
  grid.ForEachSpan(pool, [&](const WarpSpan& span) {
    warpLuma(luma, span, dstLuma.rowData(span.y));
    // Two luma rows share one chroma row, which is written once, with the odd row's span: luma row
    // 7 gives chroma row 3. For gray pictures `dstChroma` stays empty.
    if (!dstChroma.empty() && span.y % 2 == 1) {
      WarpRow_Chroma(chroma, span, dstChroma.row(span.y / 2));
    }
  });
}

}  // namespace

Status HomographyWarp_Image(ParallelEngine* pool, const ImageRecord& src, const ImageRecord& dst,
                            const Mat3d& homography, Sampling sampling, WarpMargins margins) {
  if (!CanWarp(src, dst, sampling) || !IsFinite(homography)) return Status::kInvalidArgument;
  const Size size = image::SizeOf(dst);
  const Mat3d inverse = Mat3_Inverse(homography);
  if (const auto offset = AsTranslation(inverse, size)) return CopyShifted(src, dst, *offset);

  const BlockGrid grid(inverse, size, ReadableArea(size, margins));
  if (src.format == TD_COLOR_FMT_GRAY32) {
    WarpWords(pool, grid, src, dst, margins);
  } else {
    WarpLumaAndChroma(pool, grid, src, dst, sampling, margins);
  }
  return Status::kOk;
}

Rect HomographyWarp_SourceBounds(const Mat3d& homography, Size size) {
  // Takes the left and top bounds from the left and top corners alone, so it relies on a
  // homography that does not mirror or turn the picture over.
  const Quad quad = NearestSourcePixels(Mat3_Inverse(homography), size);
  return {static_cast<int>(std::min(quad.topLeft.x, quad.bottomLeft.x)),
          static_cast<int>(std::min(quad.topLeft.y, quad.topRight.y)),
          static_cast<int>(std::max(quad.topRight.x, quad.bottomRight.x)),
          static_cast<int>(std::max(quad.bottomLeft.y, quad.bottomRight.y))};
}

int HomographyWarp_BorderMargin(Size size, Rect bounds) {
  // The side that sticks out furthest decides. For 640 by 480 and bounds of (-3, 0, 641, 480) the
  // overhang is 3 and the margin 5; bounds equal to the picture still need 2. The sums are 64-bit
  // because a saturated bound could not be negated as an int.
  const int64_t overhang =
      std::max({-int64_t{bounds.left}, -int64_t{bounds.top}, int64_t{bounds.right} - size.width,
                int64_t{bounds.bottom} - size.height});
  return Saturate<int>(std::max<int64_t>(overhang + kSamplingReach, 0));
}

}  // namespace nimbrel::disparity

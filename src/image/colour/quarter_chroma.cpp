/*
 * Converts between NV21 and its quarter-chroma variant in both directions. Convert does the shared
 * part, checking both records and copying the luma, then hands the cropped chroma planes to the
 * filter of the public function that called it. The _V2 filters can write over their own source,
 * so the order of their steps matters.
 */
#include "image/colour/quarter_chroma.h"

#include <algorithm>

#include "image/colour/worker.h"
#include "image/kernels/down_scale.h"
#include "image/kernels/up_scale.h"

namespace nimbrel::image {
namespace {

using Pairs = PlaneView<Pair8>;

enum class Direction { kReduce, kExpand };

// Checks the records and copies the luma; `filter` gets the chroma of the whole 4 x 4 blocks.
KernelStatus Convert(Direction direction, ImageRecord src, ImageRecord dst,
                     FunctionRef<void(Pairs half, Pairs quarter)> filter) {
  // References into the local copies, so that a chroma pitch filled in by AcceptPicture reaches
  // the views below but not the caller's records.
  ImageRecord& half = direction == Direction::kReduce ? src : dst;
  ImageRecord& quarter = direction == Direction::kReduce ? dst : src;
  const Size size = SizeOf(src);
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(half, TD_COLOR_FMT_NV21, size));
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(quarter, TD_COLOR_FMT_NV21_QUARTER, size));
  if (dst.width < 2 || src.height < 2) return KernelStatus::kUnsupported;

  Copy(LumaOf(src), LumaOf(dst));
  // Counted in 4 x 4 blocks: a picture of 10 x 10 has 2 x 2 of them, so 4 x 4 source pairs become
  // 2 x 2. With a side below 4 only the luma is copied.
  if (const Size blocks = size / 4; !blocks.empty()) {
    filter(ChromaPairsOf(half).Crop(Rect::Of(blocks * 2)),
           ChromaPairsOf(quarter).Crop(Rect::Of(blocks)));
  }
  return KernelStatus::kOk;
}

void Reduce(Pairs half, Pairs quarter) { DownScale2x_VU(nullptr, 1, half, quarter); }

// The last row has no padding of its own, unless it lies inside the source's plane.
void ClearBetweenRows(Pairs quarter) {
  const View8 bytes = quarter.As<uint8_t>();
  for (int y = 1; y < bytes.height; ++y) {
    std::fill(bytes.rowData(y - 1) + bytes.width, bytes.rowData(y), 0);
  }
}

// For 16 x 16 pixels in place with a pitch of 16 throughout, the result ends at byte 56 of the
// 128-byte plane, and bytes 56 to 127 are cleared. With a wider result pitch the result may end
// past the plane, and nothing is cleared.
void ClearRestOfPlane(View8 plane, Pairs quarter) {
  const View8 bytes = quarter.As<uint8_t>();
  uint8_t* const resultEnd = bytes.rowData(bytes.height - 1) + bytes.width;
  uint8_t* const planeEnd = plane.rowData(plane.height - 1) + plane.width;
  if (resultEnd < planeEnd) std::fill(resultEnd, planeEnd, 0);
}

// Each input row fills two output rows while the next step still reads it as the row above, so
// working in place would destroy input.
void ExpandTowardsTopLeft(Pairs half, Pairs quarter) {
  for (int y = 0; y < quarter.height; ++y) {
    for (int x = 0; x < quarter.width; ++x) {
      for (int c = 0; c < 2; ++c) {
        const int corner = quarter.nearest(x - 1, y - 1)[c];
        const int above = quarter.nearest(x, y - 1)[c];
        const int left = quarter.nearest(x - 1, y)[c];
        half.at(2 * x, 2 * y)[c] = (corner + above + 1) >> 1;
        half.at(2 * x + 1, 2 * y)[c] = above;
        // The 2 makes the mean of four round to the nearest: 10, 20, 30 and 40 give 102 >> 2 = 25.
        half.at(2 * x, 2 * y + 1)[c] = (corner + above + left + quarter.at(x, y)[c] + 2) >> 2;
        half.at(2 * x + 1, 2 * y + 1)[c] = (corner + left + 1) >> 1;
      }
    }
  }
}

// From the bottom up, a row is overwritten only after its last use. The exception is the top row,
// which comes out equal to the second.
void ExpandFromBottom(Pairs half, Pairs quarter) {
  // An odd row takes both inputs from one row, an even row from two neighbours: row 5 reads 2 and
  // 2, row 4 reads 1 and 2. The loop stops before row 0, whose index y - 1 would be negative.
  for (int y = half.height - 1; y > 0; --y) {
    UpScale2x_VURow(quarter.row((y - 1) / 2), quarter.row(y / 2), half.row(y));
  }
  std::ranges::copy(half.row(1), half.rowData(0));
}

}  // namespace

KernelStatus ColorCvt_NV21ToNV21Quarter(const ImageRecord& src, const ImageRecord& dst) {
  return Convert(Direction::kReduce, src, dst, &Reduce);
}

KernelStatus ColorCvt_NV21ToNV21Quarter_V2(const ImageRecord& src, const ImageRecord& dst) {
  return Convert(Direction::kReduce, src, dst, [&](Pairs half, Pairs quarter) {
    // Filtering has to come first, because in place the clearing wipes what is left of the source
    // chroma.
    Reduce(half, quarter);
    ClearBetweenRows(quarter);
    if (half.data != quarter.data) return;
    ClearRestOfPlane({src.plane[1], src.width, src.height / 2, half.pitch}, quarter);
  });
}

KernelStatus ColorCvt_NV21QuarterToNV21(const ImageRecord& src, const ImageRecord& dst) {
  return Convert(Direction::kExpand, src, dst, &ExpandTowardsTopLeft);
}

KernelStatus ColorCvt_NV21QuarterToNV21_V2(const ImageRecord& src, const ImageRecord& dst) {
  return Convert(Direction::kExpand, src, dst, &ExpandFromBottom);
}

}  // namespace nimbrel::image

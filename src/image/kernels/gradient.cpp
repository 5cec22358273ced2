/*
 * Computes Sobel derivatives row by row, with mirrored neighbours at the border. Each band gets
 * its own crop of the destination but reads neighbouring rows from the whole source, so bands
 * leave no seams. The border columns are handled apart because SobelDx and SobelDy read a pixel on
 * either side.
 */
#include "image/kernels/gradient.h"

#include "base/numeric.h"

namespace nimbrel::image {
namespace {

const uint8_t* MirroredRow(ConstView8 src, int y) {
  return src.rowData(MirrorIndex(y, src.height));
}

void DxRow(const uint8_t* above, const uint8_t* centre, const uint8_t* below, int width,
           int16_t* __restrict dx) {
  for (int x = 1; x < width - 1; ++x) dx[x] = SobelDx(above, centre, below, x);
  // Mirroring makes column 1 both neighbours of column 0, so the differences cancel; the last
  // column behaves alike.
  dx[0] = dx[width - 1] = 0;
}

void DyRow(const uint8_t* above, const uint8_t* below, int width, int16_t* __restrict dy) {
  const auto rise = [=](int x) { return below[x] - above[x]; };
  for (int x = 1; x < width - 1; ++x) dy[x] = SobelDy(above, below, x);
  // Both neighbours are the same column, so rises of 10 at column 0 and 30 at column 1 give 30 + 2
  // * 10 + 30 = 2 * (10 + 30) = 80.
  dy[0] = 2 * (rise(0) + rise(MirrorIndex(-1, width)));
  dy[width - 1] = 2 * (rise(width - 1) + rise(MirrorIndex(width, width)));
}

}  // namespace

void Gradient_DxRows(ConstView8 src, int firstRow, PlaneView<int16_t> dx) {
  for (int y = firstRow; y < firstRow + dx.height; ++y) {
    DxRow(MirroredRow(src, y - 1), src.rowData(y), MirroredRow(src, y + 1), src.width,
          dx.rowData(y - firstRow));
  }
}

void Gradient_DyRows(ConstView8 src, int firstRow, PlaneView<int16_t> dy) {
  for (int y = firstRow; y < firstRow + dy.height; ++y) {
    DyRow(MirroredRow(src, y - 1), MirroredRow(src, y + 1), src.width, dy.rowData(y - firstRow));
  }
}

void Gradient_ComputeDx(ParallelEngine* pool, int bands, ConstView8 src, PlaneView<int16_t> dx) {
  ForBands(pool, bands, src.height,
           [&](Rows rows) { Gradient_DxRows(src, rows.top, dx.CropRows(rows.top, rows.bottom)); });
}

void Gradient_ComputeDy(ParallelEngine* pool, int bands, ConstView8 src, PlaneView<int16_t> dy) {
  ForBands(pool, bands, src.height,
           [&](Rows rows) { Gradient_DyRows(src, rows.top, dy.CropRows(rows.top, rows.bottom)); });
}

}  // namespace nimbrel::image

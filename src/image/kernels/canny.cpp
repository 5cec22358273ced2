#include "image/kernels/canny.h"

#include <algorithm>
#include <cstdlib>

#include "base/buffer.h"
#include "base/numeric.h"
#include "image/kernels/gradient.h"
#include "image/kernels/map_pixels.h"

namespace nimbrel::image {
namespace {

constexpr int kMaxCannyBands = 4;

// Tangents in Q15, which sort a gradient into horizontal, diagonal and vertical.
constexpr int kTangentBits = 15;
constexpr int kTan22 = 13573;
constexpr int kTan67 = kTan22 + (2 << kTangentBits);

// Pixels are tested against the low threshold in groups: most of a depth map is flat.
constexpr int kGroup = 16;

enum class Cell : uint8_t { kCandidate, kNoEdge, kEdge };

int MagnitudeLimit(double threshold, bool l2) {
  if (l2) threshold = std::min(threshold, 32767.0);
  if (l2 && threshold > 0) threshold *= threshold;
  return Saturate<int>(threshold + 0.5);
}

// The detector for one band. Its magnitudes and cells have a frame of one pixel that is no edge.
class BandDetector {
 public:
  BandDetector(ConstView8 src, Rows rows, const CannySettings& settings)
      : src_(src),
        rows_(rows),
        l2_(settings.l2),
        low_(MagnitudeLimit(settings.low, settings.l2)),
        high_(MagnitudeLimit(settings.high, settings.l2)),
        dx_({src.width, 2}),
        dy_({src.width, 2}),
        magnitudes_(Plane<int32_t>::Filled({RoundUpTo(src.width, kGroup) + 2, 3}, 0)),
        cells_(Plane<Cell>::Filled({src.width + 2, rows.count() + 2}, Cell::kNoEdge)),
        pending_(Size{src.width, rows.count()}.area()) {}

  void Run(View8 dst) {
    MeasureRow(rows_.top);
    for (int y : rows_) {
      MeasureRow(y + 1);
      ThinRow(y);
    }
    FollowEdges();
    const auto mark = [](Cell cell) -> uint8_t { return cell == Cell::kEdge ? 255 : 0; };
    for (int y : rows_) MapRow(mark, src_.width, dst.rowData(y), CellsOf(y));
  }

 private:
  int32_t* MagnitudesOf(int y) { return &magnitudes_.at(1, (y + 3) % 3); }
  Cell* CellsOf(int y) { return &cells_.at(1, y - rows_.top + 1); }

  void MeasureRow(int y) {
    int32_t* const out = MagnitudesOf(y);
    if (y == rows_.bottom) return std::fill(out, out + src_.width, 0);

    const auto dx = PlaneView<int16_t>::Packed(dx_.row(y % 2).data(), {src_.width, 1});
    const auto dy = PlaneView<int16_t>::Packed(dy_.row(y % 2).data(), {src_.width, 1});
    Gradient_DxRows(src_, y, dx);
    Gradient_DyRows(src_, y, dy);
    if (l2_) {
      MapRow([](int a, int b) { return a * a + b * b; }, src_.width, out, dx.data, dy.data);
    } else {
      MapRow([](int a, int b) { return std::abs(a) + std::abs(b); }, src_.width, out, dx.data,
             dy.data);
    }
  }

  // Whether the magnitude peaks along the gradient. The pointers are those of the pixel's column.
  static bool IsRidge(int dx, int dy, const int32_t* above, const int32_t* here,
                      const int32_t* below) {
    const int run = std::abs(dx);
    const int rise = std::abs(dy) << kTangentBits;
    if (rise < run * kTan22) return *here > here[-1] && *here >= here[1];
    if (rise > run * kTan67) return *here > *above && *here >= *below;
    const int slant = (dx ^ dy) < 0 ? -1 : 1;
    return *here > above[-slant] && *here > below[slant];
  }

  // Makes the ridge pixels candidates, and the strong ones among them edges.
  void ThinRow(int y) {
    const int32_t* const above = MagnitudesOf(y - 1);
    const int32_t* const here = MagnitudesOf(y);
    const int32_t* const below = MagnitudesOf(y + 1);
    const int16_t* const dx = dx_.row(y % 2).data();
    const int16_t* const dy = dy_.row(y % 2).data();
    Cell* const cells = CellsOf(y);
    for (int first = 0; first < src_.width; first += kGroup) {
      int32_t strongest = 0;
      for (int i = 0; i < kGroup; ++i) strongest = std::max(strongest, here[first + i]);
      if (strongest <= low_) continue;
      for (int x = first; x < std::min(first + kGroup, src_.width); ++x) {
        if (here[x] <= low_ || !IsRidge(dx[x], dy[x], above + x, here + x, below + x)) continue;
        cells[x] = Cell::kCandidate;
        if (here[x] > high_) MakeEdge(cells + x);
      }
    }
  }

  void MakeEdge(Cell* cell) {
    *cell = Cell::kEdge;
    pending_[pendingCount_++] = cell;
  }

  void FollowEdges() {
    const int pitch = cells_.width();
    while (pendingCount_ > 0) {
      Cell* const edge = pending_[--pendingCount_];
      for (int step : {-1, 1, -pitch - 1, -pitch, -pitch + 1, pitch - 1, pitch, pitch + 1}) {
        if (edge[step] == Cell::kCandidate) MakeEdge(edge + step);
      }
    }
  }

  ConstView8 src_;
  Rows rows_;
  bool l2_;
  int low_;
  int high_;
  Plane<int16_t> dx_;  // These three are rings of rows.
  Plane<int16_t> dy_;
  Plane<int32_t> magnitudes_;
  Plane<Cell> cells_;
  Buffer<Cell*> pending_;  // A cell becomes an edge only once; few of these pages are ever touched.
  size_t pendingCount_ = 0;
};

}  // namespace

void Canny_Detect(ParallelEngine* pool, int bands, ConstView8 src, View8 dst,
                  const CannySettings& settings) {
  if (src.empty()) return;
  ForBands(pool, pool != nullptr ? std::min(bands, kMaxCannyBands) : 1, src.height,
           [&](Rows rows) { BandDetector(src, rows, settings).Run(dst); });
}

}  // namespace nimbrel::image

/*
 * Compares the census code of each grid point with the other picture's codes over a whole range of
 * disparities, 16 at a time. FillRows walks along the lines of the disparity's axis, has
 * SearchLines load the three auxiliary lines around each, and lets it write the costs of the
 * points on that line. The entry points choose the rows, the order of the disparities and the
 * treatment of the outer lines. A job marked to be skipped leaves the volume as it was.
 */
#include "stereo/estimator/census_cost.h"

#include <algorithm>

#include "base/simd.h"

namespace nimbrel::stereo {
namespace {

constexpr int kCodeBytes = 4;
constexpr int kSamples = 3;
constexpr int kByteLanes = 16;

// Positions by their distance along and across the disparity's axis.
struct Axes {
  // Set when the disparity runs down the columns, so that `along` is y.
  bool turned;

  Point At(int along, int across) const {
    return turned ? Point{across, along} : Point{along, across};
  }
  int Along(Size size) const { return turned ? size.height : size.width; }
  int Across(Size size) const { return turned ? size.width : size.height; }
};

// The three lines of auxiliary codes that one line of the grid is compared with. Each is split into
// its bytes and continued beyond both ends, so that one vector covers 16 disparities without
// checks.
class SearchLines {
 public:
  // Keeps a reference to `job`, which must outlive the object. Index i of a line stands for
  // position i - range.max, and the extra kByteLanes entries take the overhang of the last vector.
  explicit SearchLines(const CensusCostJob& job)
      : job_(job),
        axes_{IsQuarterTurn(job.degree)},
        length_(axes_.Along(job.auxCodes.size())),
        codes_(length_ + job.range.count() + kByteLanes),
        bytes_({static_cast<int>(codes_.size()), kSamples * kCodeBytes}) {}

  // Moves a position to the nearest one outside the empty margin, 3 to 636 in a line of 640, so
  // that a search past the end repeats a real code. std::clamp needs at least 7 pixels for this.
  int ClearOfMargin(int along) const {
    return std::clamp(along, kCensusMargin, length_ - 1 - kCensusMargin);
  }

  // A line outside the picture holds codes of 0.
  void Load(int sample, int across) {
    if (across < 0 || across >= axes_.Across(job_.auxCodes.size())) {
      codes_.Fill(0);
    } else {
      for (int i = 0; i < bytes_.width(); ++i) {
        const Point p = axes_.At(ClearOfMargin(i - job_.range.max), across);
        codes_[i] = job_.auxCodes.at(p.x, p.y);
      }
    }
    // Each byte of the codes gets its own row, so that one load fetches the same byte of 16
    // neighbours. Storing to a byte drops the higher bits.
    for (int byte = 0; byte < kCodeBytes; ++byte) {
      std::ranges::transform(codes_, bytes_.row(sample * kCodeBytes + byte).begin(),
                             [byte](uint32_t code) { return code >> (8 * byte); });
    }
  }

  // Writes `count` costs, a whole number of vectors, from the largest disparity down.
  void Compare(uint32_t code, int along, int count, Cost* costs) const {
    const ConstView8 bytes = bytes_;
    cv::v_uint8x16 own[kCodeBytes];
    for (int byte = 0; byte < kCodeBytes; ++byte) own[byte] = cv::v_setall_u8(code >> (8 * byte));

    for (int i = 0; i < count; i += kByteLanes) {
      const auto distanceTo = [&](int sample) {
        cv::v_uint8x16 distance = cv::v_setzero_u8();
        for (int byte = 0; byte < kCodeBytes; ++byte) {
          // With a range.max of 10 and a point at 100, entry 0 reads position 90 and entry 15
          // reads position 105, which is disparity -5.
          const uint8_t* const other = bytes.rowData(sample * kCodeBytes + byte) + along + i;
          distance += cv::v_popcount(own[byte] ^ cv::v_load(other));
        }
        return distance;
      };
      const cv::v_uint8x16 a = distanceTo(0), b = distanceTo(1), c = distanceTo(2);
      const cv::v_uint8x16 least = cv::v_min(a, cv::v_min(b, c));
      cv::v_uint16x8 low, high;
      // Distances of 4, 7 and 10 give 21 + 3 * 4 = 33. Even 32 differing bits in all three lines
      // make only 192, so the sum fits in a byte before it is widened.
      cv::v_expand(a + b + c + least + least + least, low, high);
      cv::v_store(costs + i, cv::v_reinterpret_as_s16(low));
      // The count need not be a multiple of 16: with 24 entries, the second pass has room for its
      // lower half only.
      if (i + CostVolume::kLanes < count) {
        cv::v_store(costs + i + CostVolume::kLanes, cv::v_reinterpret_as_s16(high));
      }
    }
  }

 private:
  const CensusCostJob& job_;
  Axes axes_;
  int length_;
  Buffer<uint32_t> codes_;
  Plane8 bytes_;
};

enum class Variant { kDescending, kAscending };

void FillRows(const CensusCostJob& job, Rows rows, Variant variant, CostVolume& costs) {
  assert(costs.grid() == job.grid() && costs.depth() == job.range.count());
  const Axes axes = {IsQuarterTurn(job.degree)};
  const bool ascending = variant == Variant::kAscending;
  const Rows columns = {0, costs.width()};
  const int lastLine = axes.Across(costs.grid()) - 1;
  const bool repeatsOuterLines = ascending || !axes.turned;

  SearchLines search(job);
  // When the axis is turned, a band of rows still loads every column and limits only the points on
  // it.
  for (int line : axes.turned ? columns : rows) {
    const int across = line * job.step;
    // The neighbours are one pixel away, not one grid step. Without the repetition, the line
    // before the first is outside the picture and loads as 0.
    search.Load(0, repeatsOuterLines && line == 0 ? across : across - 1);
    search.Load(1, across);
    search.Load(2, repeatsOuterLines && line == lastLine ? across : across + 1);
    for (int point : axes.turned ? rows : columns) {
      const int along = point * job.step;
      const Point pixel = axes.At(ascending ? search.ClearOfMargin(along) : along, across);
      const Point cell = axes.At(point, line);
      const std::span<Cost> entries = costs.at(cell.x, cell.y);
      search.Compare(job.mainCodes.at(pixel.x, pixel.y), along, costs.stride(), entries.data());
      // Compare puts the largest disparity first, whatever the variant.
      if (ascending) std::ranges::reverse(entries);
    }
  }
}

}  // namespace

void Census_CostVolume(const CensusCostJob& job, Rows rows, CostVolume& costs) {
  if (!job.skip && rows.count() > 0) FillRows(job, rows, Variant::kDescending, costs);
}

void Census_CostVolumeRun(const CensusCostJob& job, CostVolume& costs) {
  if (job.skip) return;
  const int last = costs.height() - 1;
  // `last` is the exclusive end. With a single row the band is empty, and only the fill below
  // takes effect.
  Census_CostVolume(job, {1, last}, costs);
  for (int y : {0, last}) std::ranges::fill(costs.row(y), 0);
}

void Census_CostVolumeAsc(const CensusCostJob& job, CostVolume& costs) {
  if (!job.skip) FillRows(job, {0, costs.height()}, Variant::kAscending, costs);
}

}  // namespace nimbrel::stereo

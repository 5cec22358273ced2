#include "image/kernels/box_filter.h"

#include <algorithm>

#include "base/buffer.h"
#include "base/numeric.h"
#include "base/simd.h"
#include "image/kernels/map_pixels.h"

namespace nimbrel::image {
namespace {

constexpr int kBoxMeanBands = 16;
constexpr int kReciprocalBits = 22;
constexpr int kTensorChannels = std::tuple_size_v<Tensor>;

// totals[i] = values[i] + totals[i - kChannels], for a count that is a multiple of 4. The entries
// before totals[0] are 0.
template <int kChannels>
void RunningTotals(const uint32_t* values, int count, uint32_t* totals) {
  if constexpr (kChannels == 1) {
    cv::v_uint32x4 before = cv::v_setzero_u32();
    for (int i = 0; i < count; i += 4) {
      cv::v_uint32x4 sums = cv::v_load(values + i);
      sums += cv::v_rotate_left<1>(sums);
      sums += cv::v_rotate_left<2>(sums);
      cv::v_store(totals + i, sums + before);
      before += cv::v_broadcast_element<3>(sums);
    }
  } else {
    for (int i = 0; i < count; ++i) totals[i] = values[i] + totals[i - kChannels];
  }
}

// Writes finish(window sum) for each of kChannels interleaved channels; the views count samples.
// Column sums slide down the band, and a window is the difference of two of their running totals.
template <int kChannels, typename Sample, typename Finish>
void BoxRows(ConstView<Sample> src, PlaneView<Sample> dst, int radius, Rows rows, Finish finish) {
  const int count = src.width;
  const int margin = radius * kChannels;
  const int padded = RoundUpTo(count + 2 * margin, 4);
  Buffer<uint32_t> paddedColumns(padded, 0);
  Buffer<uint32_t> totals(kChannels + padded, 0);
  uint32_t* const columns = paddedColumns.data() + margin;

  const auto add = [](uint32_t sum, Sample entering) { return sum + entering; };
  const auto slide = [](uint32_t sum, Sample entering, Sample leaving) {
    return sum + (entering - leaving);
  };
  const auto window = [=](uint32_t before, uint32_t through) { return finish(through - before); };

  for (int y = rows.top - radius - 1; y < rows.top + radius; ++y) {
    MapRow(add, count, columns, columns, src.nearestRow(y).data());
  }
  for (int y : rows) {
    MapRow(slide, count, columns, columns, src.nearestRow(y + radius).data(),
           src.nearestRow(y - radius - 1).data());
    for (int i = 0; i < margin; ++i) {
      paddedColumns[i] = columns[i % kChannels];
      columns[count + i] = columns[count - kChannels + i % kChannels];
    }
    RunningTotals<kChannels>(paddedColumns.data(), padded, totals.data() + kChannels);
    MapRow(window, count, dst.rowData(y), totals.data(), totals.data() + 2 * margin + kChannels);
  }
}

void SumThreeAcross(const uint32_t* columns, int width, uint32_t* out) {
  const auto sum = [](uint32_t a, uint32_t b, uint32_t c) { return a + b + c; };
  const auto sumAt = [&](int x, int pixels) {
    MapRow(sum, pixels * kTensorChannels, out + x * kTensorChannels,
           columns + MirrorIndex(x - 1, width) * kTensorChannels, columns + x * kTensorChannels,
           columns + MirrorIndex(x + 1, width) * kTensorChannels);
  };
  sumAt(0, 1);
  if (width > 2) sumAt(1, width - 2);
  sumAt(width - 1, 1);
}

}  // namespace

void BoxMean_Filter(ParallelEngine* pool, ConstView8 src, View8 dst, int radius) {
  if (src.empty()) return;
  const uint32_t reciprocal = (1U << kReciprocalBits) / Square<uint64_t>(2 * radius + 1);
  const auto mean = [=](uint32_t sum) -> uint8_t {
    return RoundShift(sum * reciprocal, kReciprocalBits);
  };
  ForBands(pool, pool != nullptr ? kBoxMeanBands : 1, src.height,
           [&](Rows rows) { BoxRows<1>(src, dst, radius, rows, mean); });
}

void Tensor_BoxSum(ParallelEngine* pool, int bands, ConstView<Tensor> src, PlaneView<Tensor> dst) {
  if (src.empty()) return;
  const ConstView<uint32_t> values = src.As<uint32_t>();
  const auto rowAt = [&](int y) { return values.rowData(MirrorIndex(y, src.height)); };
  const auto sum = [](uint32_t a, uint32_t b, uint32_t c) { return a + b + c; };
  ForBands(pool, bands, src.height, [&](Rows rows) {
    Buffer<uint32_t> columns(values.width);
    for (int y : rows) {
      MapRow(sum, values.width, columns.data(), rowAt(y - 1), rowAt(y), rowAt(y + 1));
      SumThreeAcross(columns.data(), src.width, dst.As<uint32_t>().rowData(y));
    }
  });
}

void Tensor_BoxSumRadius(ParallelEngine* pool, int bands, ConstView<Tensor> src,
                         PlaneView<Tensor> dst, int radius) {
  if (src.empty()) return;
  ForBands(pool, bands, src.height, [&](Rows rows) {
    BoxRows<kTensorChannels>(src.As<uint32_t>(), dst.As<uint32_t>(), radius, rows,
                             [](uint32_t sum) { return sum; });
  });
}

}  // namespace nimbrel::image

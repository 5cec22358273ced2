// The filter behind smooth.h, for any taps and for interleaved channels.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <type_traits>

#include "base/buffer.h"
#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// What a tap beyond the end of a row reads. Above and below the plane it is always the nearest row.
enum class RowBorder { kNearest, kCentre };

// The same taps across and down: an odd number of them, whose sum is a power of two up to 256.
template <size_t N>
struct SeparableKernel {
  std::array<uint16_t, N> taps;
  RowBorder border;
};

inline constexpr SeparableKernel<3> kBinomial3{{1, 2, 1}, RowBorder::kNearest};
inline constexpr SeparableKernel<5> kBinomial5{{1, 4, 6, 4, 1}, RowBorder::kNearest};
inline constexpr SeparableKernel<7> kGaussian7{{8, 28, 56, 72, 56, 28, 8}, RowBorder::kCentre};

// Nothing is rounded between the two directions, so going down first needs only one row of sums.
template <SeparableKernel kKernel, int kChannels>
class SeparableFilter {
 public:
  static void Run(ConstView8 src, View8 dst, Rows rows) {
    Buffer<uint16_t> sums(src.width);
    for (int y : rows) {
      SumDown(src, y, sums.data());
      SumAcross(sums.data(), src.width, dst.rowData(y));
    }
  }

 private:
  static constexpr auto kTaps = kKernel.taps;
  static constexpr int kCount = kTaps.size();
  static constexpr int kRadius = kCount / 2;
  static constexpr unsigned kWeight = std::accumulate(kTaps.begin(), kTaps.end(), 0U);
  static constexpr int kShift = 2 * std::countr_zero(kWeight);
  static_assert(kCount % 2 == 1 && std::has_single_bit(kWeight) && kWeight <= 256);

  using Sum = std::conditional_t<kShift <= 8, uint16_t, uint32_t>;

  static void SumDown(ConstView8 src, int y, uint16_t* __restrict sums) {
    std::array<const uint8_t*, kCount> rows;
    for (int k = 0; k < kCount; ++k) rows[k] = src.nearestRow(y + k - kRadius).data();
    for (int i = 0; i < src.width; ++i) {
      uint16_t sum = 0;
      for (int k = 0; k < kCount; ++k) sum += kTaps[k] * rows[k][i];
      sums[i] = sum;
    }
  }

  // sampleAt(k) is the sample k pixels to the right of the centre.
  static uint8_t Weigh(auto sampleAt) {
    Sum sum = 1 << (kShift - 1);
    for (int k = 0; k < kCount; ++k) sum += kTaps[k] * sampleAt(k - kRadius);
    return sum >> kShift;
  }

  static uint8_t WeighAtEnd(const uint16_t* sums, int count, int i) {
    const int x = i / kChannels;
    return Weigh([=](int k) {
      const int inside = std::clamp(x + k, 0, count / kChannels - 1) - x;
      if (inside != k && kKernel.border == RowBorder::kCentre) return sums[i];
      return sums[i + inside * kChannels];
    });
  }

  static void SumAcross(const uint16_t* sums, int count, uint8_t* __restrict out) {
    const int first = std::min(kRadius * kChannels, count);
    const int end = std::max(count - first, first);
    for (int i = 0; i < first; ++i) out[i] = WeighAtEnd(sums, count, i);
    for (int i = first; i < end; ++i) {
      out[i] = Weigh([=](int k) { return sums[i + k * kChannels]; });
    }
    for (int i = end; i < count; ++i) out[i] = WeighAtEnd(sums, count, i);
  }
};

// Filters each of kChannels interleaved channels into another plane of the same size. The views
// count bytes: pass chroma as `pairs.As<uint8_t>()`.
template <SeparableKernel kKernel, int kChannels = 1>
void SmoothSeparable(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  if (src.empty()) return;
  ForBands(pool, bands, src.height,
           [&](Rows rows) { SeparableFilter<kKernel, kChannels>::Run(src, dst, rows); });
}

}  // namespace nimbrel::image

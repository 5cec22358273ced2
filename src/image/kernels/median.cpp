// The medians of larger square windows.
#include "image/kernels/median.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "base/simd.h"
#include "image/kernels/blend.h"

namespace nimbrel::image {
namespace {

// Medians are found for a block of neighbours in a row at a time.
constexpr int kBlock = cv::v_uint8x16::nlanes;
using Block = std::array<uint8_t, kBlock>;

// A histogram on two levels, so that finding its median takes at most 32 steps.
class MedianHist {
 public:
  void Add(uint8_t value, int times) {
    coarse_[value / kGroup] += times;
    fine_[value] += times;
  }

  uint8_t Median(int sampleCount) const {
    int below = 0;
    int group = 0;
    while (below + coarse_[group] <= sampleCount / 2) below += coarse_[group++];
    int value = group * kGroup;
    while (below + fine_[value] <= sampleCount / 2) below += fine_[value++];
    return value;
  }

 private:
  static constexpr int kGroup = 16;

  std::array<int, 256 / kGroup> coarse_{};
  std::array<int, 256> fine_{};
};

// The medians of `count` windows of any radius, the first with its top left corner at `corner`.
Block MedianHist_Window(const uint8_t* corner, ptrdiff_t pitch, int radius, int count) {
  const int side = 2 * radius + 1;
  MedianHist histogram;
  const auto addColumn = [&](int x, int times) {
    for (int y = 0; y < side; ++y) histogram.Add(corner[y * pitch + x], times);
  };

  Block medians{};
  for (int x = 0; x < side - 1; ++x) addColumn(x, 1);
  for (int x = 0; x < count; ++x) {
    addColumn(x + side - 1, 1);
    medians[x] = histogram.Median(side * side);
    addColumn(x, -1);
  }
  return medians;
}

cv::v_uint8x16 Halved(cv::v_uint8x16 bytes) {
  return cv::v_reinterpret_as_u8(cv::v_reinterpret_as_u16(bytes) >> 1) & cv::v_setall_u8(0x7F);
}

// The medians of a whole block, one window in each lane: halves the range between the window's
// extremes until one value is left. Smooth areas need few rounds, and none needs more than eight.
template <int kRadius>
Block MedianByBisection(const uint8_t* corner, ptrdiff_t pitch) {
  constexpr int kSide = 2 * kRadius + 1;
  const cv::v_uint8x16 signBit = cv::v_setall_u8(0x80);  // SSE compares only signed bytes.
  std::array<std::array<cv::v_int8x16, kSide>, kSide> window;
  cv::v_uint8x16 low = cv::v_setall_u8(255);
  cv::v_uint8x16 high = cv::v_setzero_u8();
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const cv::v_uint8x16 samples = cv::v_load(corner + y * pitch + x);
      low = cv::v_min(low, samples);
      high = cv::v_max(high, samples);
      window[y][x] = cv::v_reinterpret_as_s8(samples ^ signBit);
    }
  }

  while (cv::v_check_any(low != high)) {
    const cv::v_uint8x16 middle = high - Halved(high - low);
    const cv::v_int8x16 pivot = cv::v_reinterpret_as_s8(middle ^ signBit);
    cv::v_int8x16 smaller = cv::v_setzero_s8();
    for (const auto& row : window) {
      cv::v_int8x16 inRow = row[0] < pivot;  // True is -1.
      for (int x = 1; x < kSide; ++x) inRow = cv::v_add_wrap(inRow, row[x] < pivot);
      smaller = cv::v_sub_wrap(smaller, inRow);
    }
    const auto isLower = cv::v_reinterpret_as_u8(smaller > cv::v_setall_s8(kSide * kSide / 2));
    high = cv::v_select(isLower, middle - cv::v_setall_u8(1), high);
    low = cv::v_select(isLower, low, middle);
  }

  Block medians;
  cv::v_store(medians.data(), low);
  return medians;
}

// Calls use(x, count, medians) for the blocks of columns from `first` to `end` of row y that
// isWanted(x, count) picks. All their windows lie inside `src`.
void ForMedianBlocks(ConstView8 src, int radius, int y, int first, int end, auto isWanted,
                     auto use) {
  const bool inLanes = end - first >= kBlock && (radius == 3 || radius == 4);
  for (int x = first; x < end; x += kBlock) {
    const int count = std::min(kBlock, end - x);
    if (!isWanted(x, count)) continue;
    const int overlap = inLanes ? kBlock - count : 0;
    const uint8_t* const corner = &src.at(x - overlap - radius, y - radius);
    const Block medians = !inLanes      ? MedianHist_Window(corner, src.pitch, radius, count)
                          : radius == 3 ? MedianByBisection<3>(corner, src.pitch)
                                        : MedianByBisection<4>(corner, src.pitch);
    use(x, count, medians.data() + overlap);
  }
}

bool AnyNonZero(const uint8_t* bytes, int count) {
  if (count == kBlock) return cv::v_check_any(cv::v_load(bytes) != cv::v_setzero_u8());
  return std::any_of(bytes, bytes + count, [](uint8_t v) { return v != 0; });
}

// A band with `radius` more pixels all round, which repeat the nearest pixel of the plane.
Plane8 PaddedBand(ConstView8 src, Rows rows, int radius) {
  Plane8 padded({src.width + 2 * radius, rows.count() + 2 * radius});
  for (int y = 0; y < padded.height(); ++y) {
    const std::span<const uint8_t> in = src.nearestRow(rows.top - radius + y);
    uint8_t* out = std::fill_n(padded.row(y).data(), radius, in.front());
    out = std::copy(in.begin(), in.end(), out);
    std::fill_n(out, radius, in.back());
  }
  return padded;
}

void MedianRows(ConstView8 src, View8 dst, int radius, Rows rows) {
  const Plane8 padded = PaddedBand(src, rows, radius);
  const auto always = [](int, int) { return true; };
  for (int y : rows) {
    uint8_t* const out = dst.rowData(y);
    ForMedianBlocks(padded, radius, y - rows.top + radius, radius, radius + src.width, always,
                    [=](int x, int count, const uint8_t* medians) {
                      std::copy_n(medians, count, out + x - radius);
                    });
  }
}

// For planes narrower than the window. A window that overhangs both sides makes up for all its
// missing columns with the first one.
void MedianHist_Columns(ConstView8 src, View8 dst, int radius) {
  const int side = 2 * radius + 1;
  for (int x = 0; x < src.width; ++x) {
    const int first = std::max(x - radius, 0);
    const int last = std::min(x + radius, src.width - 1);
    MedianHist histogram;
    const auto addRow = [&](int y, int times) {
      const std::span<const uint8_t> row = src.nearestRow(y);
      for (int i = first; i <= last; ++i) histogram.Add(row[i], times);
      histogram.Add(row[x < radius ? first : last], times * (side - (last - first + 1)));
    };

    for (int y = -radius; y < radius; ++y) addRow(y, 1);
    for (int y = 0; y < src.height; ++y) {
      addRow(y + radius, 1);
      dst.at(x, y) = histogram.Median(side * side);
      addRow(y - radius, -1);
    }
  }
}

// dst = mix(dst, median, weight) wherever the weight is not 0, in the columns from `first` to
// `end`.
void MixRowWithMedians(ConstView8 src, int radius, int y, int first, int end,
                       const uint8_t* weights, uint8_t* dst, auto mix) {
  ForMedianBlocks(
      src, radius, y, first, end, [=](int x, int count) { return AnyNonZero(weights + x, count); },
      [=](int x, int count, const uint8_t* medians) {
        for (int i = 0; i < count; ++i) {
          const uint8_t mixed = mix(dst[x + i], medians[i], weights[x + i]);
          dst[x + i] = weights[x + i] != 0 ? mixed : dst[x + i];
        }
      });
}

constexpr auto kReplace = [](uint8_t, uint8_t median, uint8_t) { return median; };
constexpr auto kBlend = [](uint8_t old, uint8_t median, uint8_t weight) {
  return BlendSamples(old, median, weight);
};

// Each weight twice, and the last one to the end of `doubled`, whose size is even.
void DoubleRow(std::span<const uint8_t> weights, std::span<uint8_t> doubled) {
  const size_t count = std::min(weights.size(), doubled.size() / 2);
  for (size_t x = 0; x < count; ++x) doubled[2 * x] = doubled[2 * x + 1] = weights[x];
  std::ranges::fill(doubled.subspan(2 * count), weights.back());
}

}  // namespace

Status Median_Filter(ParallelEngine* pool, int bands, ConstView8 src, View8 dst, int size) {
  const int radius = size / 2;
  if (size < 1 || size % 2 == 0 || radius > src.width || radius > src.height) {
    return Status::kInvalidArgument;
  }
  if (size == 1) {
    Copy(src, dst);
  } else if (size == 3) {
    Median3x3_Filter(pool, bands, src, dst);
  } else if (src.width < size) {
    MedianHist_Columns(src, dst, radius);
  } else {
    ForBands(pool, bands, src.height, [&](Rows rows) { MedianRows(src, dst, radius, rows); });
  }
  return Status::kOk;
}

void Median_Masked(ParallelEngine* pool, int bands, ConstView8 src, ConstView8 mask, View8 dst,
                   int radius) {
  ForBands(pool, bands, src.height - 2 * radius, [&](Rows rows) {
    for (int y = rows.top + radius; y < rows.bottom + radius; ++y) {
      MixRowWithMedians(src, radius, y, radius, src.width - radius, mask.rowData(y), dst.rowData(y),
                        kReplace);
    }
  });
}

void Median_WeightedBlend(ParallelEngine* pool, int bands, ConstView8 src, ConstView8 weight,
                          View8 dst, int radius) {
  const int first = RoundUpTo(radius, 2);
  const int end = (src.width - radius) / 2 * 2;
  if (end <= first || weight.empty()) return;
  ForBands(pool, bands, src.height - 2 * radius, [&](Rows rows) {
    Buffer<uint8_t> weights(end);
    for (int y = rows.top + radius; y < rows.bottom + radius; ++y) {
      DoubleRow(weight.nearestRow(y / 2), weights);
      if (pool != nullptr) {
        MixRowWithMedians(src, radius, y, first, end, weights.data(), dst.rowData(y), kBlend);
      } else {
        MixRowWithMedians(src, radius, y, first, end, weights.data(), dst.rowData(y), kReplace);
      }
    }
  });
}

}  // namespace nimbrel::image

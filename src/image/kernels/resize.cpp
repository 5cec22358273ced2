/*
 * Resampling takes two steps. Resize_BuildTable works out which source samples each destination
 * column and row lies between, and with what weight; Resize_Apply then runs over bands of
 * destination rows. A band stretches the source rows it needs to the destination's width, holds
 * the latest two in its own part of the table's scratch memory, and blends them into the output,
 * where the pixel values are rounded for the first time.
 */
#include "image/kernels/resize.h"

#include <cstring>
#include <utility>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::image {
namespace {

// Seven bits are the most that let a stretched sample fit int16_t: 255 * 128 = 32640.
constexpr int kWeightBits = 7;
constexpr int kFullWeight = 1 << kWeightBits;
constexpr int kMaxResizeBands = 8;
constexpr int kRowsPerBand = 2;

using Taps = ResizeTable::Taps;

// The limit on the sides also keeps each index within uint16_t: the last sample of 65536 is number
// 65535.
bool CanResize(Size size) {
  return !size.empty() && size.width <= kMaxResizeSide && size.height <= kMaxResizeSide;
}

void BuildTaps(int srcCount, int dstCount, int channels, Taps& taps) {
  taps.index.Resize(dstCount);
  taps.weight.Resize(dstCount * channels);
  taps.inner = 0;
  Resize_ForEachPosition(srcCount, dstCount, [&](int i, int index, float fraction) {
    taps.index[i] = index;
    // Rounds to the nearest 128th: a fraction of 0.25 gives 32. One just below 1 can give the full
    // 128, which takes the next sample alone.
    std::fill_n(&taps.weight[i * channels], channels,
                static_cast<int16_t>(fraction * kFullWeight + 0.5f));
    // The index never decreases along the axis, so the positions that have a next sample come
    // first and a count is enough to mark their end.
    taps.inner += index < srcCount - 1;
  });
}

template <typename Word>
Word LoadWord(const uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The two neighbours of eight output values. Both come with one load, as they lie side by side.
template <int kChannels>
void GatherNeighbours(const uint8_t* src, const uint16_t* index, cv::v_uint16x8& left,
                      cv::v_uint16x8& right) {
  if constexpr (kChannels == 1) {
    const auto at = [=](int i) { return LoadWord<uint16_t>(src + index[i]); };
    const cv::v_uint16x8 both(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    // The left neighbour comes first in memory, so on a little-endian machine it is the low byte
    // of its word.
    left = both & cv::v_setall_u16(0xFF);
    right = both >> 8;
  } else {
    const auto at = [=](int i) { return LoadWord<uint32_t>(src + 2 * index[i]); };
    const cv::v_uint32x4 both(at(0), at(1), at(2), at(3));
    // The four left pairs go to the lower half and the four right ones to the upper, which
    // v_expand then separates. The mask is needed because v_pack saturates.
    const cv::v_uint16x8 pairs = cv::v_pack(both & cv::v_setall_u32(0xFFFF), both >> 16);
    cv::v_expand(cv::v_reinterpret_as_u8(pairs), left, right);
  }
}

// One source row at the destination's width, unrounded: 128 times the value.
template <int kChannels>
void ResampleRow(const uint8_t* src, const Taps& columns, int16_t* out) {
  constexpr int kStep = cv::v_uint16x8::nlanes / kChannels;
  const uint16_t* const index = columns.index.data();
  const int16_t* const weight = columns.weight.data();
  const int inner = columns.inner;
  int x = 0;
  // Stops at `inner`, since the load also takes the sample after `index`, which the last sample of
  // a row does not have.
  for (; x + kStep <= inner; x += kStep) {
    cv::v_uint16x8 left, right;
    GatherNeighbours<kChannels>(src, index + x, left, right);
    const cv::v_int16x8 base = cv::v_reinterpret_as_s16(left << kWeightBits);
    // The wrapped difference is right once it is read as signed: 10 - 30 gives 65516, which is
    // -20. With 30 on the left and a weight of 32 the result is 3840 - 640 = 3200, or 25 * 128.
    const cv::v_int16x8 rise = cv::v_reinterpret_as_s16(cv::v_sub_wrap(right, left));
    const int i = x * kChannels;
    cv::v_store(out + i, base + cv::v_mul_wrap(rise, cv::v_load(weight + i)));
  }
  for (int i = x * kChannels; i < std::ssize(columns.weight); ++i) {
    const uint8_t* const left = src + index[i / kChannels] * kChannels + i % kChannels;
    // On the last sample the weight is 0, and the neighbour beyond the row must not be read.
    const int rise = weight[i] == 0 ? 0 : left[kChannels] - left[0];
    out[i] = left[0] * kFullWeight + rise * weight[i];
  }
}

void BlendRows(const int16_t* upper, const int16_t* lower, int weight, std::span<uint8_t> out) {
  constexpr int kBits = 2 * kWeightBits;
  // Each 32-bit lane holds the upper row's weight in its low half and the lower row's in its high
  // half, the order in which v_zip pairs the samples. v_dotprod then yields one blended value for
  // each pair.
  const cv::v_int16x8 weights =
      cv::v_reinterpret_as_s16(cv::v_setall_s32(weight << 16 | (kFullWeight - weight)));
  const auto blendEight = [=](size_t i) {
    cv::v_int16x8 first, second;
    cv::v_zip(cv::v_load(upper + i), cv::v_load(lower + i), first, second);
    return cv::v_rshr_pack<kBits>(cv::v_dotprod(first, weights), cv::v_dotprod(second, weights));
  };
  size_t i = 0;
  for (; i + 16 <= out.size(); i += 16) {
    cv::v_store(&out[i], cv::v_pack_u(blendEight(i), blendEight(i + 8)));
  }
  for (; i < out.size(); ++i) {
    out[i] = RoundShift(upper[i] * (kFullWeight - weight) + lower[i] * weight, kBits);
  }
}

template <int kChannels>
void ResizeBand(ConstView8 src, View8 dst, ResizeTable& table, Rows rows) {
  // Neighbouring source rows take turns in two slots, so each is resampled once.
  int16_t* const slots = &table.scratch[rows.band * kRowsPerBand * dst.width];
  int held[kRowsPerBand] = {-1, -1};
  const auto resampled = [&](int y) {
    int16_t* const slot = slots + y % kRowsPerBand * dst.width;
    // Rows y and y + 1 differ in parity, so fetching the lower row leaves the upper one's slot
    // alone. The initial -1 matches no row, which forces the first fill.
    if (std::exchange(held[y % kRowsPerBand], y) != y) {
      ResampleRow<kChannels>(src.rowData(y), table.columns, slot);
    }
    return slot;
  };
  for (int y : rows) {
    const int above = table.rows.index[y];
    const int weight = table.rows.weight[y];
    const int16_t* const upper = resampled(above);
    // A weight of 0 may mean the last source row, which has none below it, so the upper row stands
    // in for both.
    BlendRows(upper, weight == 0 ? upper : resampled(above + 1), weight, dst.row(y));
  }
}

template <typename Pixel>
void Apply(ParallelEngine* pool, int bands, ConstView<Pixel> src, PlaneView<Pixel> dst,
           ResizeTable& table) {
  if (src.size() == dst.size()) return Copy(src, dst);
  assert(src.size() == table.srcSize && dst.size() == table.dstSize);
  assert(table.channels == sizeof(Pixel));
  // The scratch memory has room for kMaxResizeBands bands; a higher band number would run past its
  // end.
  ForBands(pool, std::min(bands, kMaxResizeBands), dst.height, [&](Rows rows) {
    ResizeBand<sizeof(Pixel)>(src.template As<uint8_t>(), dst.template As<uint8_t>(), table, rows);
  });
}

template <typename Pixel>
Status BuildAndApply(ParallelEngine* pool, int bands, ConstView<Pixel> src, PlaneView<Pixel> dst) {
  ResizeTable table;
  NIMBREL_RETURN_IF_ERROR(Resize_BuildTable(src.size(), sizeof(Pixel), dst.size(), table));
  Apply(pool, bands, src, dst, table);
  return Status::kOk;
}

}  // namespace

Status Resize_BuildTable(Size src, int channels, Size dst, ResizeTable& table) {
  if (!CanResize(src) || !CanResize(dst)) return Status::kInvalidArgument;
  if (channels != 1 && channels != 2) return Status::kUnsupported;
  table.channels = 0;  // Not usable until it is complete.
  BuildTaps(src.width, dst.width, channels, table.columns);
  BuildTaps(src.height, dst.height, 1, table.rows);
  // If an allocation throws, `channels` is still 0, which matches no pixel type in Apply's
  // assertion.
  table.scratch.Resize(kMaxResizeBands * kRowsPerBand * channels * dst.width);
  table.srcSize = src;
  table.dstSize = dst;
  table.channels = channels;
  return Status::kOk;
}

void Resize_Apply(ParallelEngine* pool, int bands, ConstView8 src, View8 dst, ResizeTable& table) {
  Apply(pool, bands, src, dst, table);
}

void Resize_Apply(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst,
                  ResizeTable& table) {
  Apply(pool, bands, src, dst, table);
}

Status Resize_Bilinear(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  return BuildAndApply(pool, bands, src, dst);
}

Status Resize_Bilinear(ParallelEngine* pool, int bands, ConstView<Pair8> src,
                       PlaneView<Pair8> dst) {
  return BuildAndApply(pool, bands, src, dst);
}

}  // namespace nimbrel::image

/*
 * Shrinks a plane by turning each block of source pixels into one rounded mean. The public
 * functions only choose the parameters of one template, whose Run spreads destination rows over
 * bands, Row sums each channel of a block and Mean rounds the sum. Blocks are read at or beyond
 * the pixel being written, which lets a single band work in place; with several, a lower band
 * could overwrite rows that an upper one has yet to read.
 */
#include "image/kernels/down_scale.h"

namespace nimbrel::image {
namespace {

// Of each block of kFactor x kFactor pixels, the central kSide x kSide are averaged.
template <typename Sample, int kChannels, int kFactor, int kSide>
struct BlockMean {
  using Sum = std::conditional_t<sizeof(Sample) == 1, uint16_t, int32_t>;
  // The pixels skipped on each side of a block: factor 4 and side 2 give 1, so columns 1 and 2 of
  // 0 to 3 count.
  static constexpr int kMargin = (kFactor - kSide) / 2;

  static Sample Mean(Sum sum) {
    if constexpr (kSide == 2) return static_cast<Sum>(sum + 2) >> 2;
    // A sum of 24 (1.5) gives (24 + 7 + 1) >> 4 = 2, and 40 (2.5) gives (40 + 7 + 0) >> 4 = 2.
    return static_cast<Sum>(sum + 7 + (sum >> 4 & 1)) >> 4;  // Halves go to the even neighbour.
  }

  static void Row(std::array<const Sample*, kSide> rows, Sample* out, ptrdiff_t width) {
    for (ptrdiff_t x = 0; x < width; ++x) {
      for (int c = 0; c < kChannels; ++c) {
        // Sixteen bytes add up to at most 4080, so 16 bits hold the sum and the rounding term.
        Sum sum = 0;
        for (const Sample* row : rows) {
          for (int i = 0; i < kSide; ++i) sum += row[(x * kFactor + kMargin + i) * kChannels + c];
        }
        out[x * kChannels + c] = Mean(sum);
      }
    }
  }

  template <typename Pixel>
  static void Run(ParallelEngine* pool, int bands, ConstView<Pixel> src, PlaneView<Pixel> dst) {
    assert(src.width >= kFactor * dst.width && src.height >= kFactor * dst.height);
    const auto samples = src.template As<Sample>();
    ForBands(pool, bands, dst.height, [&](Rows band) {
      for (int y : band) {
        std::array<const Sample*, kSide> rows;
        for (int i = 0; i < kSide; ++i) rows[i] = samples.rowData(y * kFactor + kMargin + i);
        Row(rows, dst.template As<Sample>().rowData(y), dst.width);
      }
    });
  }
};

}  // namespace

void DownScale2x_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  BlockMean<uint8_t, 1, 2, 2>::Run(pool, bands, src, dst);
}

void DownScale2x_Plane16(ParallelEngine* pool, int bands, ConstView<int16_t> src,
                         PlaneView<int16_t> dst) {
  BlockMean<int16_t, 1, 2, 2>::Run(pool, bands, src, dst);
}

void DownScale2x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst) {
  BlockMean<uint8_t, 2, 2, 2>::Run(pool, bands, src, dst);
}

void DownScale4x_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  BlockMean<uint8_t, 1, 4, 4>::Run(pool, bands, src, dst);
}

void DownScale4x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst) {
  BlockMean<uint8_t, 2, 4, 2>::Run(pool, bands, src, dst);
}

}  // namespace nimbrel::image

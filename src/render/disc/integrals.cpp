/*
 * Turns a strip of rows into summed-area tables, one of the weights and one of each channel times
 * the weights. Every table row is written segment by segment: raw values first, then mirrored
 * margins, then running sums on top of the table row above. Rows must therefore be made from the
 * top down, and padding must come before integration.
 */
#include "render/disc/integrals.h"

#include <algorithm>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::render {
namespace {

constexpr int kVectorLanes = cv::v_uint32x4::nlanes;

template <int kChannels>
void WeighChannel(const uint8_t* samples, const int16_t* weights, uint32_t* products, int count) {
  for (int x = 0; x < count; ++x) {
    products[x] = uint32_t{samples[x * kChannels]} * static_cast<uint16_t>(weights[x]);
  }
}

// Completes a segment whose `count` values start at entry margin + 1.
void PadSegment(uint32_t* segment, int length, int count, int margin) {
  uint32_t* const values = segment + margin + 1;
  // The zero in front lets a sum that begins at the leftmost mirrored pixel subtract an entry like
  // any other.
  segment[0] = 0;
  for (int i = 1; i <= margin; ++i) {
    values[-i] = values[MirrorIndex(-i, count)];
    values[count - 1 + i] = values[MirrorIndex(count - 1 + i, count)];
  }
  // Zeros here repeat the full row sum once integrated, so reads past the last column add nothing.
  std::fill(values + count + margin, segment + length, 0);
}

// Replaces the values by their running sums plus the entries above.
void IntegrateSegment(const uint32_t* above, uint32_t* segment, int length) {
  cv::v_uint32x4 carry = cv::v_setzero_u32();
  for (int x = 0; x < length; x += kVectorLanes) {
    cv::v_uint32x4 sums = cv::v_load(segment + x);
    // Two shifted additions give the running sums of four lanes: 1, 2, 3, 4 become 1, 3, 5, 7 and
    // then 1, 3, 6, 10.
    sums += cv::v_rotate_left<1>(sums);
    sums += cv::v_rotate_left<2>(sums);
    cv::v_store(segment + x, sums + carry + cv::v_load(above + x));
    // The carry takes the row's own total, before the entries above are added, or those would be
    // counted again in the next block.
    carry += cv::v_broadcast_element<3>(sums);
  }
}

}  // namespace

template <typename Pixel>
void Bokeh_BuildIntegrals(ConstView<Pixel> plane, ConstView<int16_t> weights, Rows rows, int margin,
                          DiscIntegrals& integrals) {
  constexpr int kChannels = sizeof(Pixel);
  const int width = plane.width;
  // The width is rounded up first because readers take whole groups of columns. Width 10 with
  // margin 3 gives 16 + 6 + 1 = 23, then 24 entries.
  const int segment = RoundUpTo(RoundUpTo(width, kDiscLanes) + 2 * margin + 1, kVectorLanes);
  integrals.entries.Resize({segment * (1 + kChannels), rows.count() + 2 * margin + 1});
  integrals.segment = segment;
  integrals.margin = margin;
  integrals.top = rows.top;

  const PlaneView<uint32_t> entries = integrals.entries;
  std::ranges::fill(entries.row(0), 0);
  for (int i = 1; i < entries.height; ++i) {
    // Table row i includes the picture row found here, so the entry for a pixel's own row stops
    // just above it. With top 8 and margin 3, table row 1 adds picture row 5, and row 8 is read at
    // table row 3, which holds rows 5 to 7.
    const int y = MirrorIndex(rows.top - margin + i - 1, plane.height);
    const uint8_t* const samples = plane.template As<uint8_t>().rowData(y);
    for (int part = 0; part <= kChannels; ++part) {
      uint32_t* const out = entries.rowData(i) + part * segment;
      if (part == 0) {
        std::copy_n(weights.rowData(y), width, out + margin + 1);
      } else {
        WeighChannel<kChannels>(samples + part - 1, weights.rowData(y), out + margin + 1, width);
      }
      PadSegment(out, segment, width, margin);
      IntegrateSegment(out - entries.width, out, segment);
    }
  }
}

template void Bokeh_BuildIntegrals(ConstView8, ConstView<int16_t>, Rows, int, DiscIntegrals&);
template void Bokeh_BuildIntegrals(ConstView<Pair8>, ConstView<int16_t>, Rows, int, DiscIntegrals&);

}  // namespace nimbrel::render

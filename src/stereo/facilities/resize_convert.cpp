/*
 * Brings a camera frame to another size as B, G, R or gray, and scales one-channel pictures by
 * cubic convolution in integers. The first path resizes the luma through bilinear tables and, for
 * colour, fetches unscaled chroma through a small reader that hides the layout of each format. The
 * second prepares weights and column taps in a state, then builds each output row from four
 * horizontal passes, reusing those of the row before. That row stage reads the tables unchecked,
 * so the state must have been prepared for the same widths.
 */
#include "stereo/facilities/resize_convert.h"

#include <algorithm>

#include "image/formats.h"
#include "stereo/facilities/yuv_pixel.h"

namespace nimbrel::stereo {
namespace {

// Of B, G and R for gray, in 128ths.
constexpr int kGrayB = 13, kGrayG = 83, kGrayR = 32;

// Byte `channel` of every `stride` bytes of the first `width` groups, as a plane of its own.
Plane8 Channel(ConstView8 bytes, int width, int stride, int channel) {
  Plane8 plane({width, bytes.height});
  for (int y = 0; y < bytes.height; ++y) {
    const uint8_t* const in = bytes.rowData(y);
    for (int x = 0; x < width; ++x) plane.at(x, y) = in[x * stride + channel];
  }
  return plane;
}

// Reads the chroma of a frame: U and V at a chroma column of the chroma row of a luma row.
struct ChromaReader {
  ConstView8 first, second;  // Planes or interleaved pairs; `second` may equal `first`.
  int uOffset = 0, vOffset = 0, stride = 1;
  bool halfHeight = true;

  int row(int lumaRow) const {
    // The height of the first plane bounds both; a luma row beyond the last chroma row reads that
    // last one.
    return std::min(halfHeight ? lumaRow / 2 : lumaRow, first.height - 1);
  }
  std::array<int, 2> at(int column, int lumaRow) const {
    const int y = row(lumaRow);
    const int u = first.at(column * stride + uOffset, y);
    const int v = second.at(column * stride + vOffset, y);
    return {u, v};
  }
};

Status ToColour(const ImageRecord& src, ConstView8 luma, const ChromaReader& chroma, View8 dst) {
  const Size size = {dst.width / 3, dst.height};
  const BilinearTables tables(image::SizeOf(src), size);
  Plane8 resized(size);
  Resize_PlaneWithTables(tables, luma, resized);
  // The chroma column of the last source pixel: a width of 5 gives 2, so three chroma columns are
  // expected.
  const int lastChromaColumn = (src.width - 1) / 2;
  for (int y = 0; y < size.height; ++y) {
    const Q7Tap rowTap = tables.rows[y];
    // Chroma takes a second row only where the luma blends two. With half-height chroma, luma rows
    // 2 and 3 both read chroma row 1, while 3 and 4 read rows 1 and 2.
    const bool blended = rowTap.weight != 0 && rowTap.index < src.height - 1;
    Triple8* const out = reinterpret_cast<Triple8*>(dst.rowData(y));
    for (int x = 0; x < size.width; x += 2) {
      const int next = std::min(x + 1, size.width - 1);
      const int columns[2] = {std::min(tables.columns[x].index / 2, lastChromaColumn),
                              std::min(tables.columns[next].index / 2, lastChromaColumn)};
      int u = 0, v = 0;
      const int rows = blended ? 2 : 1;
      for (int r = 0; r < rows; ++r) {
        for (int column : columns) {
          const auto [cu, cv] = chroma.at(column, rowTap.index + r);
          u += cu, v += cv;
        }
      }
      const int samples = 2 * rows;
      // Rounds to the nearest: a sum of 402 over 4 samples gives 404 / 4 = 101 instead of 100.
      u = (u + samples / 2) / samples, v = (v + samples / 2) / samples;
      out[x] = YuvToBgr(resized.at(x, y), u, v);
      if (next != x) out[next] = YuvToBgr(resized.at(next, y), u, v);
    }
  }
  return Status::kOk;
}

// The weight of cubic convolution with a = -0.5 at distance t, 0 <= t < 2.
float CubicWeight(float t) {
  // Both branches give 0 at t = 1, so the curve has no jump there. At 0.5 and 1.5 they give 0.5625
  // and -0.0625, so the four taps around a midpoint add up to 1.
  return t <= 1 ? 1.5f * t * t * t - 2.5f * t * t + 1
                : -0.5f * t * t * t + 2.5f * t * t - 4 * t + 2;
}

constexpr int kCubicSteps = 1024;  // Weights and positions in 1024ths.

// Position `i` of `dstCount` on the source axis: the sample at or before it and the fraction.
BicubicState::Tap CubicTap(int i, int srcCount, int dstCount) {
  const float scale = static_cast<float>(srcCount) / static_cast<float>(dstCount);
  // Going from 10 samples to 4, i = 3 lands on 7.5, which is index 7 with fraction 512.
  const float position = static_cast<float>(i) * scale;
  const auto index = std::clamp<int64_t>(static_cast<int64_t>(position), -2, srcCount);
  // A fraction just below 1 can round up to 1024 itself, which is why the coefficient table has
  // 1025 entries.
  const auto fraction =
      static_cast<int64_t>((position - static_cast<float>(index)) * kCubicSteps + 0.5f);
  return {index, std::clamp<int64_t>(fraction, 0, kCubicSteps)};
}

// The four weights for taps at index - 1 .. index + 2.
std::array<int64_t, 4> CubicWeights(const BicubicState& state, int64_t fraction) {
  // An entry holds the weights at distances t and 1 + t. The two taps after the position lie 1 - t
  // and 2 - t away, so the same table serves them at the mirrored fraction: 256 on one side goes
  // with 768 on the other.
  const auto& near = state.coefficients[fraction];
  const auto& far = state.coefficients[kCubicSteps - fraction];
  return {near[1], near[0], far[0], far[1]};
}

void HorizontalPass(const BicubicState& state, const uint8_t* in, int width, int64_t* out,
                    int count) {
  for (int c = 0; c < count; ++c) {
    const auto [index, fraction] = state.columns[c];
    const std::array<int64_t, 4> w = CubicWeights(state, fraction);
    int64_t sum = 0;
    for (int k = 0; k < 4; ++k) {
      sum += in[std::clamp<int64_t>(index - 1 + k, 0, width - 1)] * w[k];
    }
    // Stays scaled by 1024 and may be negative or too large for a byte; clamping waits until the
    // vertical pass, so no precision is lost between the two.
    out[c] = sum;
  }
}

}  // namespace

// BGR24 is finished in a branch of its own. Other formats are first described as a luma plane plus
// a chroma reader, so gray ends after the luma resize and only colour touches chroma.
Status Resize_ToBgrOrGray(const ImageRecord& src, View8 dst, ResizeOutput output) {
  const uint32_t format = src.format;
  const bool colour = output == ResizeOutput::kBgr;
  const Size size = {colour ? dst.width / 3 : dst.width, dst.height};
  const ConstView8 first = image::PlaneOf(src, 0);
  if (format == TD_COLOR_FMT_BGR24) {
    const BilinearTables tables(image::SizeOf(src), size);
    std::array<Plane8, 3> channels;
    for (int c = 0; c < 3; ++c) {
      channels[c] = Plane8(size);
      Resize_PlaneWithTables(tables, Channel(first, src.width, 3, c), channels[c]);
    }
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int b = channels[0].at(x, y), g = channels[1].at(x, y), r = channels[2].at(x, y);
        if (colour) {
          reinterpret_cast<Triple8*>(dst.rowData(y))[x] = {uint8_t(b), uint8_t(g), uint8_t(r)};
        } else {
          // The weights add up to 128, so equal channels keep their value: three times 255 gives
          // 255 * 128 >> 7 = 255.
          dst.at(x, y) = static_cast<uint8_t>((kGrayB * b + kGrayG * g + kGrayR * r) >> 7);
        }
      }
    }
    return Status::kOk;
  }

  // Owns the luma split out of YUYV. `luma` is only a view of it, so it has to live until the
  // resize is done.
  Plane8 packedLuma;
  ConstView8 luma = first;
  ChromaReader chroma;
  switch (format) {
    case TD_COLOR_FMT_YUYV:
      packedLuma = Channel(first, src.width, 2, 0);
      luma = packedLuma;
      // A group is Y, U, Y, V: chroma sits at bytes 1 and 3 of every 4, on each row of the
      // picture.
      chroma = {first, first, 1, 3, 4, false};
      break;
    case TD_COLOR_FMT_I420:
      chroma = {image::PlaneOf(src, 1), image::PlaneOf(src, 2), 0, 0, 1, true};
      break;
    case TD_COLOR_FMT_NV12:
    case TD_COLOR_FMT_NV21: {
      const ConstView8 pairs = image::PlaneOf(src, 1);
      const bool vFirst = format == TD_COLOR_FMT_NV21;
      chroma = {pairs, pairs, vFirst ? 1 : 0, vFirst ? 0 : 1, 2, true};
      break;
    }
    case TD_COLOR_FMT_NV16_ALT: {
      const ConstView8 pairs = image::PlaneOf(src, 1);
      chroma = {pairs, pairs, 0, 1, 2, false};
      break;
    }
    default:
      return Status::kUnsupported;
  }
  if (colour) return ToColour(src, luma, chroma, dst);
  Resize_PlaneWithTables(BilinearTables(image::SizeOf(src), size), luma, dst);
  return Status::kOk;
}

Status Resize_Bicubic(ConstView8 src, View8 dst, BicubicState& state) {
  constexpr int kSmallestSide = 5;
  if (src.size() == dst.size()) {
    Copy(src, dst);
    return Status::kOk;
  }
  if (std::min(src.width, dst.width) < kSmallestSide ||
      std::min(src.height, dst.height) < kSmallestSide) {
    return Status::kInvalidArgument;
  }
  // The coefficients depend on no picture size, so they are computed once and stay valid when
  // sizes change. The columns and the row buffers are set up anew on every call that scales.
  if (state.coefficients.empty()) {
    Buffer<std::array<int64_t, 2>> coefficients(kCubicSteps + 1);
    for (int k = 0; k < kCubicSteps; ++k) {
      const float t = static_cast<float>(k) / kCubicSteps;
      coefficients[k] = {static_cast<int64_t>(CubicWeight(t) * kCubicSteps + 0.5f),
                         static_cast<int64_t>(CubicWeight(1 + t) * kCubicSteps + 0.5f)};
    }
    // The curve is zero at distances 1 and 2.
    coefficients[kCubicSteps] = {0, 0};
    state.coefficients = std::move(coefficients);
  }
  state.rows.Resize(8 * static_cast<size_t>(dst.width));
  state.columns.Resize(dst.width);
  for (int c = 0; c < dst.width; ++c) state.columns[c] = CubicTap(c, src.width, dst.width);
  Resize_BicubicRows(src, dst, state);
  return Status::kOk;
}

void Resize_BicubicRows(ConstView8 src, View8 dst, BicubicState& state) {
  const int width = dst.width;
  // Two sets of four horizontal passes: those of the last row and those of this one, with the
  // source row that each holds.
  std::array<int64_t, 4> held = {-1, -1, -1, -1};
  const auto pass = [&](int set, int k) { return state.rows.data() + (4 * set + k) * width; };
  for (int r = 0; r < dst.height; ++r) {
    const auto [index, fraction] = CubicTap(r, src.height, dst.height);
    const int set = r % 2;
    std::array<int64_t, 4> wanted;
    std::array<const int64_t*, 4> rows;
    for (int k = 0; k < 4; ++k) {
      wanted[k] = std::clamp<int64_t>(index - 1 + k, 0, src.height - 1);
      int64_t* const buffer = pass(set, k);
      // The initial -1 matches no clamped row, so the first output row computes all its passes.
      // When 5 rows become 10, output rows 2 and 3 both have index 1, and row 3 copies all four.
      const auto found = std::ranges::find(held, wanted[k]);
      if (found != held.end()) {
        // Copies out of the other set, so filling this one cannot overwrite a pass that a later k
        // still needs.
        std::copy_n(pass(1 - set, static_cast<int>(found - held.begin())), width, buffer);
      } else {
        HorizontalPass(state, src.rowData(static_cast<int>(wanted[k])), src.width, buffer, width);
      }
      rows[k] = buffer;
    }
    // Only now, since the lookups above need the row numbers of the other set.
    held = wanted;
    const std::array<int64_t, 4> w = CubicWeights(state, fraction);
    uint8_t* const out = dst.rowData(r);
    for (int c = 0; c < width; ++c) {
      const int64_t sum = rows[0][c] * w[0] + rows[1][c] * w[1] + rows[2][c] * w[2] +
                          rows[3][c] * w[3] + (int64_t{1} << 19);
      // Two passes of 1024ths leave the sum in 2^20ths, with half a unit added for rounding. The
      // clamp catches the overshoot of the cubic curve at sharp edges.
      out[c] = static_cast<uint8_t>(std::clamp<int64_t>(sum >> 20, 0, 255));
    }
  }
}

}  // namespace nimbrel::stereo

#include "stereo/imaging/resample.h"

#include "base/numeric.h"
#include "image/image_record.h"

namespace nimbrel::stereo {
namespace {

constexpr int kWeightBits = 7;
constexpr int kFullWeight = 1 << kWeightBits;

// The two source rows that were last brought to the destination's width, in Q7.
class RowCache {
 public:
  RowCache(ConstView8 src, std::span<const Q7Tap> columns)
      : src_(src), columns_(columns), rows_({static_cast<int>(columns.size()), 2}) {}

  // Stays valid while the row after it is fetched.
  const int16_t* Fetch(int y) {
    int16_t* const out = rows_.row(y % 2).data();
    if (std::exchange(held_[y % 2], y) == y) return out;
    const uint8_t* const in = src_.rowData(y);
    for (size_t x = 0; x < columns_.size(); ++x) {
      const auto [index, weight] = columns_[x];
      const int a = in[index];
      const int b = in[index + (weight != 0)];
      out[x] = static_cast<int16_t>(a * kFullWeight + (b - a) * weight);
    }
    return out;
  }

 private:
  ConstView8 src_;
  std::span<const Q7Tap> columns_;
  Plane<int16_t> rows_;
  std::array<int, 2> held_ = {-1, -1};
};

void BlendRows(const int16_t* upper, const int16_t* lower, int weight, std::span<uint8_t> out) {
  const auto lowerWeight = static_cast<int16_t>(weight);
  const auto upperWeight = static_cast<int16_t>(kFullWeight - weight);
  for (size_t x = 0; x < out.size(); ++x) {
    out[x] = static_cast<uint8_t>(
        RoundShift(upper[x] * upperWeight + lower[x] * lowerWeight, 2 * kWeightBits));
  }
}

void Interpolate(ConstView8 src, std::span<const Q7Tap> columns, const Q7Tap* rows, View8 dst) {
  RowCache cache(src, columns);
  for (int y = 0; y < dst.height; ++y) {
    const int16_t* const upper = cache.Fetch(rows[y].index);
    const int16_t* const lower = rows[y].weight != 0 ? cache.Fetch(rows[y].index + 1) : upper;
    BlendRows(upper, lower, rows[y].weight, dst.row(y));
  }
}

// What the tables amount to when every weight is one half.
void Halve(ConstView8 src, View8 dst) {
  for (int y = 0; y < dst.height; ++y) {
    const uint8_t* const upper = src.rowData(2 * y);
    const uint8_t* const lower = src.rowData(2 * y + 1);
    const std::span<uint8_t> out = dst.row(y);
    for (size_t x = 0; x < out.size(); ++x) {
      const int sum = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
      out[x] = static_cast<uint8_t>(RoundShift(sum, 2));
    }
  }
}

int NearestIndex(int i, int srcCount, int dstCount) {
  const int64_t index =
      (2 * int64_t{srcCount} * i + std::min(srcCount, dstCount) - 1) / (2 * int64_t{dstCount});
  return std::min(static_cast<int>(index), srcCount - 1);
}

template <typename Pixel>
void PickNearest(ConstView<Pixel> src, PlaneView<Pixel> dst) {
  Buffer<int> columns(dst.width);
  for (int x = 0; x < dst.width; ++x) columns[x] = NearestIndex(x, src.width, dst.width);
  for (int y = 0; y < dst.height; ++y) {
    const Pixel* const in = src.rowData(NearestIndex(y, src.height, dst.height));
    std::ranges::transform(columns, dst.rowData(y), [in](int x) { return in[x]; });
  }
}

// Rescales a line of `count` items of `length` bytes, `step` bytes apart: pixels, or whole rows.
// The direction of the walk ensures that no item is read after it was replaced.
void RescaleLine(uint8_t* first, int count, ptrdiff_t step, int length, float scale) {
  const bool upward = scale >= 1;
  for (int n = 0; n < count; ++n) {
    const int i = upward ? n : count - 1 - n;
    uint8_t* const out = first + i * step;
    const float position = static_cast<float>(i) * scale;
    if (i == count - 1 || !(position >= 0 && position < static_cast<float>(count - 1))) {
      std::fill_n(out, length, 0);
      continue;
    }
    const int index = static_cast<int>(position);
    const float fraction = position - static_cast<float>(index);
    const uint8_t* const a = first + index * step;
    const uint8_t* const b = a + step;
    for (int k = 0; k < length; ++k) {
      out[k] = static_cast<uint8_t>(a[k] + fraction * static_cast<float>(b[k] - a[k]) + 0.5f);
    }
  }
}

}  // namespace

Buffer<Q7Tap> CentredTaps(int srcCount, int dstCount) {
  const float scale = static_cast<float>(srcCount) / static_cast<float>(dstCount);
  Buffer<Q7Tap> taps(dstCount);
  for (int i = 0; i < dstCount; ++i) {
    const float position = std::max(static_cast<float>(scale * (i + 0.5) - 0.5), 0.0f);
    const int index = static_cast<int>(position);
    const auto weight =
        static_cast<int>((position - static_cast<float>(index)) * kFullWeight + 0.5f);
    taps[i] = index < srcCount - 1 ? Q7Tap{index, weight} : Q7Tap{srcCount - 1, 0};
  }
  return taps;
}

void Resize_Bilinear(ConstView8 src, View8 dst) {
  if (src.size() == dst.size()) return Copy(src, dst);
  if (src.size() == dst.size() * 2) return Halve(src, dst);
  const BilinearTables tables(src.size(), dst.size());
  Interpolate(src, tables.columns, tables.rows.data(), dst);
}

void Resize_BilinearRows(const BilinearTables& tables, ConstView8 src, View8 band, int firstRow,
                         Rect region) {
  if (src.size() == Size{band.width, static_cast<int>(tables.rows.size())}) {
    return Copy(src.CropRows(firstRow, firstRow + band.height), band);
  }
  Fill(band, 0);
  const Rect inBand =
      Rect{region.left, region.top - firstRow, region.right, region.bottom - firstRow}.ClippedTo(
          band.size());
  if (inBand.empty()) return;
  Interpolate(src, std::span(tables.columns).subspan(inBand.left, inBand.width()),
              &tables.rows[firstRow + inBand.top], band.Crop(inBand));
}

void Resize_Nearest(ConstView8 src, View8 dst) { PickNearest(src, dst); }
void Resize_Nearest(ConstView<Triple8> src, PlaneView<Triple8> dst) { PickNearest(src, dst); }

void Rescale_InPlace(View8 bytes, int channels, float scaleX, float scaleY) {
  for (int y = 0; y < bytes.height; ++y) {
    RescaleLine(bytes.rowData(y), bytes.width / channels, channels, channels, scaleX);
  }
  RescaleLine(bytes.data, bytes.height, bytes.pitch, bytes.width, scaleY);
}

void Image_ZoomCentred(const ImageRecord& src, View8 dst, float factor) {
  const bool rgb = image::IsOneOf(src.format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24});
  if (!rgb &&
      !image::IsOneOf(src.format, {TD_COLOR_FMT_YUV444_PACKED, TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420,
                                   TD_COLOR_FMT_GRAY, TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21})) {
    return;
  }
  const ConstView8 bytes = image::PlaneOf(src, 0);
  const int pixelBytes = image::LayoutOf(src.format).planes[0].bytes;
  const int spacing = std::max(Saturate<int>(factor * 0.5f), 1);
  const auto source = [factor](int i, int dstCount, int srcCount) {
    const int centre = srcCount / 2, fromCentre = i - dstCount / 2;
    return Saturate<int>(static_cast<float>(centre) + static_cast<float>(fromCentre) * factor);
  };
  const auto brightness = [&](int x, int y) {
    const uint8_t* const pixel = &bytes.at(x * pixelBytes, y);
    return rgb ? pixel[0] + pixel[1] + pixel[2] : pixel[0];
  };

  const int margin = rgb ? 1 : 0;
  for (int row = 0; row < dst.height - margin; ++row) {
    const int y = source(row, dst.height, src.height);
    if (y < 0 || y >= src.height - spacing) continue;
    for (int column = 0; column < dst.width - margin; ++column) {
      const int x = source(column, dst.width, src.width);
      if (x < 0 || x >= src.width - spacing) continue;
      const int sum = brightness(x, y) + brightness(x + spacing, y) + brightness(x, y + spacing) +
                      brightness(x + spacing, y + spacing);
      dst.at(column, row) = static_cast<uint8_t>(rgb ? (sum + 6) / 12 : sum / 4);
    }
  }
}

}  // namespace nimbrel::stereo

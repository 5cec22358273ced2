#include "stereo/imaging/area_scale.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "image/image_record.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

using FourSamples = std::array<Point, 4>;  // Within a block.

template <int kFactor, int kChannels>
void AverageRow(std::array<const uint8_t*, 4> in, uint8_t* __restrict out, int width,
                int anyChannels) {
  const int channels = kChannels != 0 ? kChannels : anyChannels;
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < channels; ++c) {
      const int i = x * kFactor * channels + c;
      out[x * channels + c] = (in[0][i] + in[1][i] + in[2][i] + in[3][i]) >> 2;
    }
  }
}

// The loop vectorises only where the compiler knows the channel count.
template <int kFactor>
void AverageFour(ConstView8 src, View8 dst, int channels, const FourSamples& samples) {
  const auto averageRow = channels == 1   ? AverageRow<kFactor, 1>
                          : channels == 3 ? AverageRow<kFactor, 3>
                                          : AverageRow<kFactor, 0>;
  for (int y = 0; y < dst.height; ++y) {
    std::array<const uint8_t*, 4> in;
    std::ranges::transform(samples, in.begin(), [&](Point sample) {
      return src.rowData(kFactor * y + sample.y) + sample.x * channels;
    });
    averageRow(in, dst.rowData(y), dst.width / channels, channels);
  }
}

void DownScale_Area2x(ConstView8 src, View8 dst, int channels) {
  AverageFour<2>(src, dst, channels, {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}});
}

void DownScale_Area3x(ConstView8 src, View8 dst, int channels) {
  AverageFour<3>(src, dst, channels, {{{0, 0}, {2, 0}, {0, 2}, {2, 2}}});
}

void DownScale_Area4x(ConstView8 src, View8 dst, int channels) {
  AverageFour<4>(src, dst, channels, {{{1, 1}, {3, 1}, {0, 2}, {2, 2}}});
}

void DownScale_AreaGrid(ConstView8 src, View8 dst, int channels, int factor) {
  constexpr int kWeightBits = 12;
  const int step = factor / 3;
  const int weight = (1 << kWeightBits) / Square(DivideRoundingUp(factor, step));
  for (int y = 0; y < dst.height; ++y) {
    for (int i = 0; i < dst.width; ++i) {
      const int first = i / channels * factor * channels + i % channels;
      int sum = 0;
      for (int row = 0; row < factor; row += step) {
        const uint8_t* const in = src.rowData(factor * y + row) + first;
        for (int column = 0; column < factor; column += step) sum += in[column * channels];
      }
      dst.at(i, y) = (sum * weight) >> kWeightBits;
    }
  }
}

void ShrinkGrayToTriples(ConstView8 src, PlaneView<Triple8> dst, int factor,
                         MemoryContext context) {
  Plane8 gray(src.size() / factor, context);
  DownScale_Area(src, gray, factor);
  for (int y = 0; y < gray.height(); ++y) {
    std::ranges::transform(gray.row(y), dst.rowData(y), [](uint8_t v) { return Triple8{v, v, v}; });
  }
}

Triple8 BgrOf(int luma, float u, float v) {
  const float y = 1.164f * static_cast<float>(std::max(luma, 16) - 16);
  return {Saturate<uint8_t>(y + 2.018f * u), Saturate<uint8_t>(y - 0.813f * v - 0.391f * u),
          Saturate<uint8_t>(y + 1.596f * v)};
}

}  // namespace

void DownScale_Area(ConstView8 src, View8 dst, int factor, int channels) {
  if (src.data == nullptr || dst.data == nullptr || factor < 1 || channels < 1) return;
  dst = dst.Crop({0, 0, src.width / channels / factor * channels, src.height / factor});
  switch (factor) {
    case 1:
      return Copy(src.Crop(Rect::Of(dst.size())), dst);
    case 2:
      return DownScale_Area2x(src, dst, channels);
    case 3:
      return DownScale_Area3x(src, dst, channels);
    case 4:
      return DownScale_Area4x(src, dst, channels);
    default:
      return DownScale_AreaGrid(src, dst, channels, factor);
  }
}

void DownScale_Image(const ImageRecord& src, ImageRecord& dst, int factor, MemoryContext context) {
  const auto gray = ConstView8::Packed(image::LumaOf(src).data, image::SizeOf(src));
  const auto out =
      PlaneView<Triple8>::Packed(reinterpret_cast<Triple8*>(dst.plane[0]), image::SizeOf(dst));
  if (gray.data == nullptr || out.data == nullptr || factor < 1) return;

  IfMemoryAllows([&] {
    if (image::IsOneOf(src.format,
                       {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YUV444_PACKED})) {
      DownScale_Area(ConstView<Triple8>::Packed(image::TriplesOf(src).data, gray.size()), out,
                     factor);
      dst = image::RecordOf(src.format, out);
    } else if (src.format == TD_COLOR_FMT_GRAY) {
      ShrinkGrayToTriples(gray, out, factor, context);
      dst = image::RecordOf(TD_COLOR_FMT_RGB24, out);
    } else if (image::IsSemiPlanar420(src.format)) {
      Plane<Triple8> bgr(gray.size(), context);
      Convert_NV21ToBGR24(gray.data, bgr,
                          src.format == TD_COLOR_FMT_NV21 ? ChromaOrder::kVU : ChromaOrder::kUV);
      DownScale_Area(bgr, out, factor);
      dst = image::RecordOf(TD_COLOR_FMT_BGR24, out);
    }
  });
}

void Convert_NV21ToBGR24(const uint8_t* frame, PlaneView<Triple8> bgr, ChromaOrder order) {
  constexpr Pair8 kNeutral = {128, 128};
  const auto luma = ConstView8::Packed(frame, bgr.size());
  const ConstView<Pair8> chroma =
      ConstView8{frame + bgr.size().area(), bgr.width, bgr.height / 2, bgr.width}.As<Pair8>();
  const int vIndex = order == ChromaOrder::kVU ? 0 : 1;
  for (int y = 0; y < bgr.height; ++y) {
    for (int x = 0; x < bgr.width; ++x) {
      const Pair8 pair = chroma.empty() ? kNeutral : chroma.nearest(x / 2, y / 2);
      bgr.at(x, y) = BgrOf(luma.at(x, y), pair[1 - vIndex] - 128, pair[vIndex] - 128);
    }
  }
}

}  // namespace nimbrel::stereo

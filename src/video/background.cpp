#include "video/background.h"

#include <array>

#include "image/image_record.h"
#include "image/kernels/down_scale.h"
#include "image/kernels/separable.h"
#include "image/kernels/smooth.h"
#include "image/kernels/up_scale.h"

namespace nimbrel::video {
namespace {

constexpr image::SeparableKernel<9> kGaussian9{{4, 13, 30, 51, 60, 51, 30, 13, 4},
                                               image::RowBorder::kCentre};

using Filter = void (*)(ParallelEngine*, int, ConstView8, View8);

constexpr Filter VideoVizedar_Smooth5 = image::Smooth5x5_Plane8;
constexpr Filter VideoVizedar_Smooth7 = image::Smooth7Tap_Plane8;
constexpr Filter VideoVizedar_Smooth9 = image::SmoothSeparable<kGaussian9>;
constexpr Filter VideoVizedar_SmoothChroma3 = image::SmoothSeparable<image::kBinomial3, 2>;
constexpr Filter VideoVizedar_SmoothChroma5 = image::SmoothSeparable<image::kBinomial5, 2>;

struct FilterPair {
  Filter luma;
  Filter chroma;
};

// By FilterMode.
constexpr std::array<FilterPair, 3> kFilters = {{
    {VideoVizedar_Smooth5, VideoVizedar_SmoothChroma3},
    {VideoVizedar_Smooth7, VideoVizedar_SmoothChroma3},
    {VideoVizedar_Smooth9, VideoVizedar_SmoothChroma5},
}};

// Pairs up every second sample of every second row, without averaging.
void PickChroma(ConstView8 first, ConstView8 second, PlaneView<Pair8> pairs) {
  for (int y = 0; y < pairs.height; ++y) {
    const uint8_t* const a = first.rowData(2 * y);
    const uint8_t* const b = second.rowData(2 * y);
    Pair8* const out = pairs.rowData(y);
    for (int x = 0; x < pairs.width; ++x) out[x] = {a[2 * x], b[2 * x]};
  }
}

}  // namespace

void VideoVizedar_DownscaleInput(Component component, const ImageRecord& frame, WorkImage& half,
                                 WorkImage& quarter) {
  if (component == Component::kLuma) {
    image::DownScale2x_Plane8(nullptr, 1, image::LumaOf(frame), half.luma);
    image::DownScale2x_Plane8(nullptr, 1, half.luma, quarter.luma);
    return;
  }
  if (image::IsSemiPlanar420(frame.format)) {
    image::DownScale2x_VU(nullptr, 1, image::ChromaPairsOf(frame), half.chroma);
  } else {
    PickChroma(image::PlaneOf(frame, 1), image::PlaneOf(frame, 2), half.chroma);
  }
  image::DownScale2x_VU(nullptr, 1, half.chroma, quarter.chroma);
}

void VideoVizedar_BlurBackground(Component component, FilterMode mode, const WorkImage& quarter,
                                 WorkImage& quarterBlur, WorkImage& halfBlur) {
  const FilterPair& filters = kFilters[static_cast<size_t>(mode)];
  if (component == Component::kLuma) {
    filters.luma(nullptr, 1, quarter.luma, quarterBlur.luma);
    image::UpScale2x_Plane8(nullptr, 1, quarterBlur.luma, halfBlur.luma);
  } else {
    filters.chroma(nullptr, 1, quarter.chroma.view().As<uint8_t>(),
                   quarterBlur.chroma.view().As<uint8_t>());
    image::UpScale2x_VU(nullptr, 1, quarterBlur.chroma, halfBlur.chroma);
  }
}

}  // namespace nimbrel::video

/*
 * Hands out a matcher's pictures in other forms and estimates its memory. What the getters return
 * refers to planes and records the context owns, so a later call can change what a caller still
 * holds. Colour pictures are made when first asked for and then converted in place, with the
 * record's format telling whether that is still to do. The estimates add fixed costs to costs per
 * pixel and touch no matcher.
 */
#include "stereo/matcher/exports.h"

#include "base/numeric.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

// The result overlaps its source, so pixels are read from a copy. A 4 by 2 picture has 24 bytes
// here: luma takes the first 8, two chroma pairs the next 4, and the rest goes unused.
void RewriteAsNV21(CameraState& camera) {
  const Plane<Triple8> yuv = Plane<Triple8>::CopyOf(camera.workColour);
  const Size size = yuv.size();
  const View8 luma = View8::Packed(camera.workColour.view().As<uint8_t>().data, size);
  const PlaneView<Pair8> chroma = {reinterpret_cast<Pair8*>(luma.data + size.area()),
                                   size.width / 2, size.height / 2, size.width};
  std::ranges::transform(yuv.pixels(), luma.data, [](const Triple8& pixel) { return pixel[0]; });
  for (int y = 0; y < chroma.height; ++y) {
    for (int x = 0; x < chroma.width; ++x) {
      const Triple8& pixel = yuv.at(2 * x, 2 * y);
      // NV21 stores V before U, hence the swapped order.
      chroma.at(x, y) = {pixel[2], pixel[1]};
    }
  }
  camera.workImage = image::RecordOf(TD_COLOR_FMT_NV21, luma, chroma);
}

const ImageRecord& AsNV21(CameraState& camera) {
  IfMemoryAllows([&] {
    camera.colour();
    if (camera.workImage.format == TD_COLOR_FMT_YUV444_PACKED) RewriteAsNV21(camera);
  });
  return camera.workImage;
}

// In double precision, which is exact for every result that does not saturate.
double PixelsOf(Size size) { return static_cast<double>(size.area()); }

}  // namespace

const DisparityOut& StereoMatch_GetDisparityData(StereoMatchContext& context, DisparityKind kind) {
  DisparityOut& out = context.disparityOut;
  const Size size = context.disparityImage.size();
  // size() looks at plane8 alone, so both planes are replaced together.
  if (out.size() != size) out = {Plane8::Filled(size, 0), Plane<uint16_t>::Filled(size, 0)};
  const std::span<const uint8_t> pixels = context.disparityImage.pixels();
  if (kind == DisparityKind::kBytes) std::ranges::copy(pixels, out.plane8.pixels().begin());
  if (kind == DisparityKind::kWords) std::ranges::copy(pixels, out.plane16.pixels().begin());
  return out;
}

const ImageRecord& StereoMatch_GetLeftImageNV21(StereoMatchContext& context) {
  return AsNV21(context.left);
}

const ImageRecord& StereoMatch_GetRightImageNV21(StereoMatchContext& context) {
  return AsNV21(context.right);
}

int32_t StereoMatch_MemSize(Size mainSize, Mode mode) {
  constexpr float kPlaneBytesPerPixel = 107, kFaceBytes = 320;
  constexpr double kContextBytes = 2912;
  const bool known = mode == Mode::kVideo || mode == Mode::kDetailed;
  const Size workSize = known ? WorkingSize(mainSize, mode) : mainSize;
  const float planes = kPlaneBytesPerPixel * static_cast<float>(workSize.area()) + kFaceBytes;
  return Saturate<int32_t>(kContextBytes + planes + StereoMatch_RectifyMemSize(workSize));
}

// The second term is a floor for small pictures. At 100 by 80 the pixels need 72000 bytes, less
// than 4 * 100 + 84004 = 84404, so the result is 756404.
int32_t StereoMatch_RectifyMemSize(Size workSize) {
  constexpr double kBytesPerPixel = 9, kFixedBytes = 672000;
  constexpr double kLeastBytesPerColumn = 4, kLeastBytes = 84004;
  return Saturate<int32_t>(kFixedBytes +
                           std::max(kBytesPerPixel * PixelsOf(workSize),
                                    kLeastBytesPerColumn * workSize.width + kLeastBytes));
}

int32_t StereoMatch_EstimatorMemSize(Size workSize) {
  constexpr double kBytesPerPixel = 88, kFixedBytes = 1000000;
  return Saturate<int32_t>(kBytesPerPixel * PixelsOf(workSize) + kFixedBytes);
}

}  // namespace nimbrel::stereo

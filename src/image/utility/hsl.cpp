/*
 * Turns BGR, 5-6-5 and I420 pixels into hue, saturation and lightness bytes, with Hsl_FromBGRPixel
 * doing the arithmetic for each pixel. Interleaved and packed planes share ConvertPlane, which
 * checks the views and then maps an unpacking rule over them. I420 goes in runs instead: chroma is
 * widened to one sample a pixel, converted to separate r, g and b rows and mapped from there.
 */
#include "image/utility/hsl.h"

#include <algorithm>

#include "base/numeric.h"
#include "image/colour/channel_access.h"
#include "image/colour/worker.h"
#include "image/kernels/interleave.h"
#include "image/kernels/map_pixels.h"
#include "image/utility/checks.h"

namespace nimbrel::image {
namespace {

constexpr Size kMinSize{3, 3};
constexpr int kRedHue = 0;
constexpr int kGreenHue = 85;
constexpr int kBlueHue = 170;
// Hue strays at most this far from its primary, so green covers 43 to 127 and blue 128 to 212.
constexpr int kHueSixth = 42;

constexpr int kReciprocalBits = 16;
constexpr std::array<uint16_t, 256> HslReciprocals = [] {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // For 0 and 1 the quotient is 65536, one more than the type holds, and saturates to 65535.
    // Divide(255, 1) therefore gives 254.
    table[i] = Saturate<uint16_t>((1 << kReciprocalBits) / std::max(i, 1));
  }
  return table;
}();

// Close to the rounded quotient, for a divisor from 1 to 255.
int Divide(int dividend, int divisor) {
  return (dividend + divisor / 2) * HslReciprocals[divisor] >> kReciprocalBits;
}

Triple8 FromTriple(const Triple8& bgr) { return Hsl_FromBGRPixel(bgr[0], bgr[1], bgr[2]); }

uint8_t Low5(uint16_t word) { return (word & 0x1F) << 3; }
uint8_t Middle6(uint16_t word) { return (word >> 5 & 0x3F) << 2; }
uint8_t High5(uint16_t word) { return word >> 11 << 3; }

template <typename Pixel, typename Rule>
KernelStatus ConvertPlane(ConstView<Pixel> src, PlaneView<Triple8> hsl, Rule rule) {
  if (AnyNull(src, hsl)) return KernelStatus::kNullPointer;
  // The destination sets the size of the work, so the source may be larger but not smaller.
  if (!AllHold(kMinSize, hsl) || !AllHold(hsl.size(), src)) return KernelStatus::kUnsupported;
  MapPixels(nullptr, 1, rule, hsl, src);
  return KernelStatus::kOk;
}

// An even number of pixels, up to kMaxRun, with one U and one V for each pair.
void ConvertYuvRun(ConstChannels yuv, Triple8* hsl, int count) {
  uint8_t u[kMaxRun], v[kMaxRun], r[kMaxRun], g[kMaxRun], b[kMaxRun];
  // Interleaving a plane with itself repeats each sample: u0 u1 becomes u0 u0 u1 u1. An odd count
  // would leave the last entry unset.
  Interleave<2>({yuv[1], yuv[1]}, u, count / 2);
  Interleave<2>({yuv[2], yuv[2]}, v, count / 2);
  formula::Precise({yuv[0], u, v}, {r, g, b}, count);
  MapRow(Hsl_FromBGRPixel, count, hsl, b, g, r);
}

}  // namespace

Triple8 Hsl_FromBGRPixel(uint8_t b, uint8_t g, uint8_t r) {
  const auto [smallest, largest] = std::minmax({b, g, r});
  const int sum = largest + smallest;
  const int range = largest - smallest;
  const uint8_t lightness = (sum + 1) / 2;
  // Leaving here for grays keeps both divisors below at 1 or more.
  if (range == 0) return {kBlueHue, 0, lightness};

  // The choice by lightness keeps the divisor within the table's 255 and no smaller than the
  // range. Pure red has sum 255 and lightness 128, so 65025 is divided by 255 and gives 255.
  const int saturation = Divide(255 * range, lightness < 128 ? sum : 510 - sum);
  // Of channels that tie for the largest, green goes before red and red before blue.
  const int hue = g == largest   ? kGreenHue - Divide(kHueSixth * (r - b), range)
                  : r == largest ? kRedHue - Divide(kHueSixth * (b - g), range)
                                 : kBlueHue - Divide(kHueSixth * (g - r), range);
  // Only the red case can fall below 0, when blue exceeds green: magenta, with b and r at 255,
  // comes to -42 and is stored as 0.
  return {Saturate<uint8_t>(hue), Saturate<uint8_t>(saturation), lightness};
}

void Hsl_FromBGR8(std::span<const Triple8, 8> bgr, std::span<Triple8, 8> hsl) {
  std::ranges::transform(bgr, hsl.begin(), FromTriple);
}

void Hsl_FromBGRChannels8(EightValues b, EightValues g, EightValues r, std::span<Triple8, 8> hsl) {
  MapRow(Hsl_FromBGRPixel, hsl.size(), hsl.data(), b.data(), g.data(), r.data());
}

KernelStatus Hsl_FromBGR24(ConstView<Triple8> bgr, PlaneView<Triple8> hsl) {
  return ConvertPlane(bgr, hsl, FromTriple);
}

// Red is in the high bits: 0xF800 gives 0, 255, 124.
KernelStatus Hsl_FromRGB565(ConstView<uint16_t> words, PlaneView<Triple8> hsl) {
  return ConvertPlane(words, hsl,
                      [](uint16_t w) { return Hsl_FromBGRPixel(Low5(w), Middle6(w), High5(w)); });
}

// Blue is in the high bits: 0xF800 gives 170, 255, 124.
KernelStatus Hsl_FromBGR565(ConstView<uint16_t> words, PlaneView<Triple8> hsl) {
  return ConvertPlane(words, hsl,
                      [](uint16_t w) { return Hsl_FromBGRPixel(High5(w), Middle6(w), Low5(w)); });
}

KernelStatus Hsl_FromI420(const ImageRecord& src, PlaneView<Triple8> hsl) {
  if (AnyNull(hsl)) return KernelStatus::kNullPointer;
  ImageRecord picture = src;
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(picture, TD_COLOR_FMT_I420, hsl.size()));
  if (!AllHold(kMinSize, hsl)) return KernelStatus::kUnsupported;
  // Rounds both sides down to even, 7 x 5 to 6 x 4, since a chroma sample covers two columns and
  // two rows.
  const Size blocks = hsl.size() / 2 * 2;
  ChannelReader reader(picture);
  for (int y = 0; y < blocks.height; ++y) {
    for (int x = 0; x < blocks.width; x += kMaxRun) {
      const Run run{x, y, std::min(kMaxRun, blocks.width - x), true};
      ConvertYuvRun(reader.Read(run, y), &hsl.at(x, y), run.count);
    }
  }
  return KernelStatus::kOk;
}

}  // namespace nimbrel::image

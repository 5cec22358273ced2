/*
 * Converts a picture to one gray plane, to separate luma and chroma planes, or to L*u*v* floats.
 * The first two choose by format code, and a format without a case leaves the outputs untouched,
 * with no status to tell the caller. Their weighted results use integer arithmetic that adds half
 * before the shift, so they round to the nearest value. The caller owns the destination views and
 * must size them to the picture beforehand.
 */
#include "stereo/facilities/colour_planes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nimbrel::stereo {
namespace {

// Q20 weights of B, G and R for gray.
constexpr int kGrayB = 119538, kGrayG = 615514, kGrayR = 313524, kGrayHalf = 0x80000;
// Q14 weights for luma, and of the colour differences for chroma.
constexpr int kLumaB = 1868, kLumaG = 9617, kLumaR = 4899, kHalfQ14 = 8192;
constexpr int kVFromRMinusY = 11682, kUFromBMinusY = 9241;

// The three weights add up to 1 << 20, so white gives exactly 255 and no clamp is needed.
uint8_t Gray(uint8_t b, uint8_t g, uint8_t r) {
  return static_cast<uint8_t>((kGrayB * b + kGrayG * g + kGrayR * r + kGrayHalf) >> 20);
}

// Unlike luma this can leave the byte range, hence the clamp: pure red has luma 76 and difference
// 179, which scales to 128 and with the offset makes 256, stored as 255.
uint8_t Chroma(int difference, int weight) {
  return static_cast<uint8_t>(std::clamp(((difference * weight + kHalfQ14) >> 14) + 128, 0, 255));
}

}  // namespace

void Image_ToGray(const ImageRecord& src, View8 gray) {
  const ConstView8 bytes = image::LumaOf(src);
  switch (src.format) {
    case TD_COLOR_FMT_GRAY:
    case TD_COLOR_FMT_NV12:
    case TD_COLOR_FMT_NV21:
      Copy(bytes, gray);
      return;
    case TD_COLOR_FMT_BGR24:
    case TD_COLOR_FMT_RGB24: {
      const bool bgr = src.format == TD_COLOR_FMT_BGR24;
      const ConstView<Triple8> pixels = image::TriplesOf(src);
      for (int y = 0; y < src.height; ++y) {
        std::ranges::transform(pixels.row(y), gray.rowData(y), [bgr](Triple8 p) {
          return bgr ? Gray(p[0], p[1], p[2]) : Gray(p[2], p[1], p[0]);
        });
      }
      return;
    }
    case TD_COLOR_FMT_YUV444_PACKED:
      for (int y = 0; y < src.height; ++y) {
        std::ranges::transform(image::TriplesOf(src).row(y), gray.rowData(y),
                               [](Triple8 p) { return p[0]; });
      }
      return;
    default:
      return;
  }
}

void Image_ToYvuPlanes(const ImageRecord& src, View8 y, View8 v, View8 u) {
  switch (src.format) {
    case TD_COLOR_FMT_GRAY:
      Copy(image::LumaOf(src), y);
      return;
    case TD_COLOR_FMT_BGR24:
    case TD_COLOR_FMT_RGB24:
    case TD_COLOR_FMT_YUV444_PACKED: {
      const bool yuv = src.format == TD_COLOR_FMT_YUV444_PACKED;
      const ConstView<Triple8> pixels = image::TriplesOf(src);
      for (int row = 0; row < src.height; ++row) {
        for (int x = 0; x < src.width; ++x) {
          const Triple8 p = pixels.at(x, row);
          if (yuv) {
            // The packed bytes lie in Y, U, V order, so `v` takes the third and `u` the second.
            y.at(x, row) = p[0], v.at(x, row) = p[2], u.at(x, row) = p[1];
            continue;
          }
          const int luma = (kLumaB * p[0] + kLumaG * p[1] + kLumaR * p[2] + kHalfQ14) >> 14;
          y.at(x, row) = static_cast<uint8_t>(luma);
          v.at(x, row) = Chroma(p[2] - luma, kVFromRMinusY);
          u.at(x, row) = Chroma(p[0] - luma, kUFromBMinusY);
        }
      }
      return;
    }
    default:
      return;
  }
}

void Image_BgrToLuv(const ImageRecord& src, PlaneView<Luv> luv) {
  // The white point's u' and v', and the end of the cube root's linear toe.
  constexpr float kWhiteU = 0.19784978f, kWhiteV = 0.46834508f, kToe = 0.008856f;
  const ConstView<Triple8> pixels = {reinterpret_cast<const Triple8*>(src.plane[0]), src.width,
                                     src.height, src.pitch[0]};
  for (int row = 0; row < src.height; ++row) {
    std::ranges::transform(pixels.row(row), luv.rowData(row), [=](Triple8 p) {
      const float b = p[0], g = p[1], r = p[2];
      const float x = 0.4125f * r + 0.3576f * g + 0.1804f * b;
      const float y = 0.2125f * r + 0.7154f * g + 0.0721f * b;
      const float z = 0.0193f * r + 0.1192f * g + 0.9502f * b;
      // Only lightness needs y scaled to 1; u' and v' are ratios, in which the 0 to 255 scale
      // cancels out.
      const float t = y / 255;
      // Both branches give about 8 at the toe, so lightness does not jump there.
      const float l = t > kToe
                          ? static_cast<float>(116 * std::pow(double{t}, double{1.0f / 3}) - 16)
                          : 903.3f * t;
      const float d = x + 15 * y + 3 * z;
      // Black makes the divisor 0. The fixed values chosen then have no effect, since l is 0 too
      // and the result is all zeros.
      const float uPrime = d != 0 ? 4 * x / d : 4, vPrime = d != 0 ? 9 * y / d : 0.6f;
      return Luv{l, 13 * l * (uPrime - kWhiteU), 13 * l * (vPrime - kWhiteV)};
    });
  }
}

}  // namespace nimbrel::stereo

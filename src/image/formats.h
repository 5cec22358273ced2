// The memory layout of every format code, as one table.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "korvane_nimbrel_front.h"

namespace nimbrel::image {

// A row of a picture that is w pixels wide has w * bytes / xStep bytes, rounded down.
struct PlaneLayout {
  int bytes = 0;  // Of one element: a sample, a chroma pair or a packed pixel.
  int xStep = 1;  // Pixels that share an element.
  int yStep = 1;  // Picture rows that share a row.

  constexpr int64_t RowBytes(int width) const { return int64_t{width} * bytes / xStep; }
  constexpr int RowCount(int height) const { return height / yStep; }
};

struct FormatLayout {
  uint32_t format;
  int planeCount;
  std::array<PlaneLayout, 3> planes;
};

namespace layouts {

constexpr FormatLayout Packed(uint32_t format, int bytes) { return {format, 1, {{{bytes}}}}; }

constexpr FormatLayout SemiPlanar(uint32_t format, int xStep, int yStep) {
  return {format, 2, {{{1}, {2, xStep, yStep}}}};
}

constexpr FormatLayout Planar(uint32_t format, int xStep, int yStep) {
  return {format, 3, {{{1}, {1, xStep, yStep}, {1, xStep, yStep}}}};
}

inline constexpr std::array kAll = {
    Packed(TD_COLOR_FMT_BGR565, 2),
    Packed(TD_COLOR_FMT_RGB565, 2),
    Packed(TD_COLOR_FMT_BGR24, 3),
    Packed(TD_COLOR_FMT_RGB24, 3),
    Packed(TD_COLOR_FMT_BGRA32, 4),
    Packed(TD_COLOR_FMT_ARGB32, 4),
    Packed(TD_COLOR_FMT_RGBA32, 4),
    Packed(TD_COLOR_FMT_YUV444_PACKED, 3),
    Packed(TD_COLOR_FMT_YUYV, 2),
    Packed(TD_COLOR_FMT_YVYU, 2),
    Packed(TD_COLOR_FMT_UYVY, 2),
    Packed(TD_COLOR_FMT_VYUY, 2),
    Packed(TD_COLOR_FMT_YUYV_SIGNED, 2),
    Packed(TD_COLOR_FMT_YVYU_SIGNED, 2),
    Planar(TD_COLOR_FMT_I420, 2, 2),
    Planar(TD_COLOR_FMT_YUV440_PLANAR, 1, 2),
    Planar(TD_COLOR_FMT_YUV422_PLANAR, 2, 1),
    Planar(TD_COLOR_FMT_YUV444_PLANAR, 1, 1),
    Planar(TD_COLOR_FMT_YV12, 2, 2),
    Planar(TD_COLOR_FMT_YVU444_PLANAR, 1, 1),
    Packed(TD_COLOR_FMT_GRAY, 1),
    Packed(TD_COLOR_FMT_GRAY32, 4),
    SemiPlanar(TD_COLOR_FMT_NV12, 2, 2),
    SemiPlanar(TD_COLOR_FMT_NV21, 2, 2),
    SemiPlanar(TD_COLOR_FMT_NV16, 2, 1),
    SemiPlanar(TD_COLOR_FMT_NV16_ALT, 2, 1),
    SemiPlanar(TD_COLOR_FMT_NV21_QUARTER, 4, 4),
};

}  // namespace layouts

// A layout without planes for an unknown code.
constexpr FormatLayout LayoutOf(uint32_t format) {
  for (const FormatLayout& layout : layouts::kAll) {
    if (layout.format == format) return layout;
  }
  return {format, 0, {}};
}

constexpr bool IsOneOf(uint32_t format, std::initializer_list<uint32_t> formats) {
  return std::ranges::find(formats, format) != formats.end();
}

// NV12 or NV21, the cameras' own formats.
constexpr bool IsSemiPlanar420(uint32_t format) {
  return IsOneOf(format, {TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21});
}

}  // namespace nimbrel::image

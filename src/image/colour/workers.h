// The table of format pairs. Each row is a worker that is called like a function:
//
//   KernelStatus status = ColorCvt_NV21ToBGR24(src, dst);
#pragma once

#include "image/colour/formulas.h"
#include "image/colour/worker.h"

namespace nimbrel::image {

// clang-format off
// RGB to RGB.
inline constexpr ColorWorker
    ColorCvt_RGB24ToBGR565{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_BGR565, formula::CopyRgb},
    ColorCvt_RGB24ToRGB565{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_RGB565, formula::CopyRgb},
    ColorCvt_BGR24ToBGR565{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_BGR565, formula::CopyRgb},
    ColorCvt_BGR24ToRGB565{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB565, formula::CopyRgb},
    ColorCvt_BGR24ToARGB32{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_ARGB32, formula::CopyRgb, kOnePixel},
    ColorCvt_RGB24ToARGB32{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_ARGB32, formula::CopyRgb, kOnePixel},
    ColorCvt_RGB24ToBGR24{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_BGR24,
                          formula::CopyRgb, kOnePixel | kAnyCodes},
    ColorCvt_RGBA32ToBGR24{TD_COLOR_FMT_RGBA32, TD_COLOR_FMT_BGR24, formula::CopyRgb, kOnePixel};

// RGB to packed 4:2:2.
inline constexpr ColorWorker
    ColorCvt_RGBA32ToYUYV{TD_COLOR_FMT_RGBA32, TD_COLOR_FMT_YUYV, formula::Integer, kOneRow},
    ColorCvt_RGB24ToYUYV{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YUYV, formula::Integer, kOneRow},
    ColorCvt_BGR24ToYUYV{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUYV, formula::Integer, kOneRow},
    ColorCvt_RGB24ToYVYU{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YVYU, formula::Integer, kOneRow},
    ColorCvt_BGR24ToYVYU{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YVYU, formula::Integer, kOneRow},
    ColorCvt_RGB24ToUYVY{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_UYVY, formula::Integer, kOneRow},
    ColorCvt_BGR24ToUYVY{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_UYVY, formula::Integer, kOneRow},
    ColorCvt_RGB24ToVYUY{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_VYUY, formula::Integer, kOneRow},
    ColorCvt_BGR24ToVYUY{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_VYUY, formula::Integer, kOneRow};

// RGB to YUV in planes.
inline constexpr ColorWorker
    ColorCvt_RGB24ToYVU444Planar{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YVU444_PLANAR,
                                 formula::IntegerFullChroma, kOnePixel},
    ColorCvt_RGB24ToYUV422Planar{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YUV422_PLANAR,
                                 formula::Integer, kOneRow},
    ColorCvt_BGR24ToYUV422Planar{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUV422_PLANAR,
                                 formula::Integer, kOneRow | kSourceWidth},
    ColorCvt_BGR24ToI420{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_I420, formula::Integer},
    ColorCvt_RGB24ToI420{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_I420, formula::Integer},
    ColorCvt_BGRA32ToI420{TD_COLOR_FMT_BGRA32, TD_COLOR_FMT_I420, formula::Integer},
    ColorCvt_RGBA32ToI420{TD_COLOR_FMT_RGBA32, TD_COLOR_FMT_I420, formula::Integer, kSourceWidth},
    ColorCvt_BGR24ToNV12{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_NV12, formula::Integer},
    ColorCvt_RGB24ToNV12{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_NV12, formula::Integer},
    ColorCvt_BGRA32ToNV12{TD_COLOR_FMT_BGRA32, TD_COLOR_FMT_NV12, formula::Integer},
    ColorCvt_RGBA32ToNV12{TD_COLOR_FMT_RGBA32, TD_COLOR_FMT_NV12, formula::Integer},
    ColorCvt_BGR24ToNV21{TD_COLOR_FMT_BGR24, TD_COLOR_FMT_NV21, formula::Integer},
    ColorCvt_RGB24ToNV21{TD_COLOR_FMT_RGB24, TD_COLOR_FMT_NV21, formula::Integer},
    ColorCvt_BGRA32ToNV21{TD_COLOR_FMT_BGRA32, TD_COLOR_FMT_NV21, formula::FloatToYuv},
    ColorCvt_RGBA32ToNV21{TD_COLOR_FMT_RGBA32, TD_COLOR_FMT_NV21, formula::FloatToYuv},
    ColorCvt_BGRA32ToNV16{TD_COLOR_FMT_BGRA32, TD_COLOR_FMT_NV16,
                          formula::IntegerHalfU, kSourceSize},
    ColorCvt_RGBA32ToNV16{TD_COLOR_FMT_RGBA32, TD_COLOR_FMT_NV16,
                          formula::IntegerWideV, kSourceSize};

// YUV to RGB.
inline constexpr ColorWorker
    ColorCvt_YUYVToBGR24{TD_COLOR_FMT_YUYV, TD_COLOR_FMT_BGR24, formula::Separate, kOneRow},
    ColorCvt_YUYVToRGB24{TD_COLOR_FMT_YUYV, TD_COLOR_FMT_RGB24, formula::Separate, kOneRow},
    ColorCvt_YUYVToRGBA32{TD_COLOR_FMT_YUYV, TD_COLOR_FMT_RGBA32, formula::Separate, kOneRow},
    ColorCvt_I420ToBGR24{TD_COLOR_FMT_I420, TD_COLOR_FMT_BGR24, formula::Separate, kRowPairs},
    ColorCvt_I420ToRGB24{TD_COLOR_FMT_I420, TD_COLOR_FMT_RGB24, formula::Separate, kRowPairs},
    ColorCvt_I420ToBGRA32{TD_COLOR_FMT_I420, TD_COLOR_FMT_BGRA32, formula::Separate, kRowPairs},
    ColorCvt_I420ToRGBA32{TD_COLOR_FMT_I420, TD_COLOR_FMT_RGBA32, formula::Separate, kRowPairs},
    ColorCvt_YV12ToBGR24{TD_COLOR_FMT_YV12, TD_COLOR_FMT_BGR24, formula::Separate, kRowPairs},
    ColorCvt_YV12ToRGB24{TD_COLOR_FMT_YV12, TD_COLOR_FMT_RGB24, formula::Separate, kRowPairs},
    ColorCvt_NV12ToBGR24{TD_COLOR_FMT_NV12, TD_COLOR_FMT_BGR24, formula::Rounded, kRowPairs},
    ColorCvt_NV12ToBGRA32{TD_COLOR_FMT_NV12, TD_COLOR_FMT_BGRA32, formula::Separate, kRowPairs},
    ColorCvt_NV12ToRGBA32{TD_COLOR_FMT_NV12, TD_COLOR_FMT_RGBA32, formula::Separate, kRowPairs},
    ColorCvt_NV21ToBGR24{TD_COLOR_FMT_NV21, TD_COLOR_FMT_BGR24, formula::Rounded, kRowPairs},
    ColorCvt_NV21ToRGB24{TD_COLOR_FMT_NV21, TD_COLOR_FMT_RGB24, formula::Separate, kRowPairs},
    ColorCvt_NV21ToBGRA32{TD_COLOR_FMT_NV21, TD_COLOR_FMT_BGRA32, formula::FloatToRgb, kRowPairs},
    ColorCvt_NV21ToRGBA32{TD_COLOR_FMT_NV21, TD_COLOR_FMT_RGBA32, formula::Rounded, kRowPairs},
    ColorCvt_NV16ToBGRA32{TD_COLOR_FMT_NV16, TD_COLOR_FMT_BGRA32, formula::Separate},
    ColorCvt_NV16ToRGBA32{TD_COLOR_FMT_NV16, TD_COLOR_FMT_RGBA32, formula::Separate, kSourceSize};

// YUV to YUV.
inline constexpr ColorWorker
    ColorCvt_YUV444PackedToNV21{TD_COLOR_FMT_YUV444_PACKED, TD_COLOR_FMT_NV21,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_NV21ToYUV444Packed{TD_COLOR_FMT_NV21, TD_COLOR_FMT_YUV444_PACKED,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_NV12ToYUYV{TD_COLOR_FMT_NV12, TD_COLOR_FMT_YUYV, formula::CopyYuv, kRowPairs},
    ColorCvt_NV21ToYUYV{TD_COLOR_FMT_NV21, TD_COLOR_FMT_YUYV, formula::CopyYuv},
    ColorCvt_YUYVToNV12{TD_COLOR_FMT_YUYV, TD_COLOR_FMT_NV12, formula::CopyYuv},
    ColorCvt_YUYVToNV21{TD_COLOR_FMT_YUYV, TD_COLOR_FMT_NV21, formula::CopyYuv, kAnyCodes},
    ColorCvt_YUYVToI420{TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420,
                        formula::CopyYuv, kRowPairs | kAnyCodes},
    ColorCvt_I420ToYUYV{TD_COLOR_FMT_I420, TD_COLOR_FMT_YUYV, formula::CopyYuv, kRowPairs},
    ColorCvt_I420ToNV21{TD_COLOR_FMT_I420, TD_COLOR_FMT_NV21, formula::CopyYuv, kRowPairs},
    ColorCvt_NV21ToI420{TD_COLOR_FMT_NV21, TD_COLOR_FMT_I420, formula::CopyYuv, kRowPairs},
    ColorCvt_NV12ToI420{TD_COLOR_FMT_NV12, TD_COLOR_FMT_I420, formula::CopyYuv, kRowPairs},
    ColorCvt_NV12ToNV21{TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21, formula::CopyYuv, kRowPairs},
    ColorCvt_YV12ToNV21{TD_COLOR_FMT_YV12, TD_COLOR_FMT_NV21, formula::CopyYuv, kAnyCodes},
    ColorCvt_YUV422PlanarToI420{TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_I420, formula::CopyYuv},
    ColorCvt_YUV422PlanarToNV21{TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV21, formula::CopyYuv},
    ColorCvt_YUV422PlanarToNV12{TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV12, formula::CopyYuv},
    ColorCvt_YUV422PlanarToYUYV{TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_YUYV, formula::CopyYuv},
    ColorCvt_YUV422PlanarToNV16{TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV16, formula::CopyYuv},
    ColorCvt_YUV440PlanarToI420{TD_COLOR_FMT_YUV440_PLANAR, TD_COLOR_FMT_I420,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV440PlanarToNV21{TD_COLOR_FMT_YUV440_PLANAR, TD_COLOR_FMT_NV21,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV440PlanarToNV12{TD_COLOR_FMT_YUV440_PLANAR, TD_COLOR_FMT_NV12,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV440PlanarToYUYV{TD_COLOR_FMT_YUV440_PLANAR, TD_COLOR_FMT_YUYV,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV440PlanarToNV16{TD_COLOR_FMT_YUV440_PLANAR, TD_COLOR_FMT_NV16,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV444PlanarToI420{TD_COLOR_FMT_YUV444_PLANAR, TD_COLOR_FMT_I420,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV444PlanarToNV21{TD_COLOR_FMT_YUV444_PLANAR, TD_COLOR_FMT_NV21,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV444PlanarToNV12{TD_COLOR_FMT_YUV444_PLANAR, TD_COLOR_FMT_NV12,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV444PlanarToYUYV{TD_COLOR_FMT_YUV444_PLANAR, TD_COLOR_FMT_YUYV,
                                formula::CopyYuv, kRowPairs},
    ColorCvt_YUV444PlanarToNV16{TD_COLOR_FMT_YUV444_PLANAR, TD_COLOR_FMT_NV16, formula::CopyYuv};
// clang-format on

}  // namespace nimbrel::image

// Resamplers with sampling rules of their own, for pictures of several formats.
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "image/image_record.h"

namespace nimbrel::stereo {

// Fills `dst`, three bytes a pixel whatever its format code, with the mean of four samples of the
// source: at a source position, zx / 2 columns and zy / 2 rows further, and both (halves rounded
// down). NV12, NV21, YV12, BGR24 and YUV444_PACKED sample around the centres of both pictures,
// the other formats from their first pixels. YVYU and YUV444_PACKED come out as B, G, R; the others
// keep their own channels, luma first. A position whose samples leave the source gives zeros.
// kInvalidArgument for a null plane or a destination larger than the source; kUnsupported for
// RGB24, UYVY, VYUY, GRAY and the formats not named.
Status Image_SampleZoom2x2(const ImageRecord& src, const ImageRecord& dst, float zx, float zy);

// A bilinear resize in Q16 whose one step, the ratio of the widths, serves both axes. `dst` takes
// the source's format code. At equal widths the first plane's rows are copied; otherwise BGR24,
// RGB24 and YUV444_PACKED are resampled byte by byte and the other formats' first plane as one
// byte a pixel, beyond the last source row and column the last one repeated. A YUYV source of
// another width writes nothing.
void Image_ResizeQ16(const ImageRecord& src, ImageRecord& dst);

// A new BGR24 picture of `size` that zooms into the source by (zx, zy), the horizontal offset
// being 1.15 times the centred one. The source is BGR24 and at least `size`; zooms are above 0.
// Positions outside it take the nearest pixel. Throws std::bad_alloc.
image::Image Image_ZoomCentredBGR(Size size, const ImageRecord& src, float zx, float zy);

// Moves pixels outwards (k > 0) or inwards by k times their distance from the centre, both axes by
// the same amount, the nearest pixel standing in outside. Throws std::bad_alloc.
void Image_RadialShift(PlaneView<Triple8> image, float k);

// Widens each byte of the first plane to eight times its value and narrows it back, which leaves
// the picture as it was. kUnsupported for a non-zero flag; kInvalidArgument when the two pictures
// differ in size. Throws std::bad_alloc.
Status Image_WidenNarrow8(const ImageRecord& reference, const ImageRecord& image, uint32_t flag);

}  // namespace nimbrel::stereo

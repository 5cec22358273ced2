/*
 * Resamples pictures directly from their records, without prepared tables: a zoom by 2 x 2 means
 * for many pixel formats, a bilinear resize in 16-bit fractions, and zooms and shifts that pick
 * single pixels. The 2 x 2 zoom checks format and planes once, turns each destination pixel into
 * four source positions, and passes them on only if all lie inside the source. Its sampler relies
 * on both checks and picks the planes by format. Depending on that format, the three bytes it
 * returns are B, G, R or a luma and two chroma means. The remaining functions work independently
 * of one another.
 */
#include "stereo/facilities/zoom_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/numeric.h"
#include "image/formats.h"
#include "stereo/facilities/yuv_pixel.h"

namespace nimbrel::stereo {
namespace {

using image::IsOneOf;

uint8_t ClampByte(int64_t value) {
  return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// The four sample positions of one destination pixel; the source pixel and the offsets.
struct Quad {
  int x, y, dx, dy;
};

// The mean of four bytes, read by `at`(column, row).
template <typename At>
int Mean(const Quad& q, At at) {
  // Rounds down: 1, 2, 2 and 2 give 7 >> 2 = 1. With both offsets 0 the same pixel is read four
  // times and comes back unchanged.
  return (at(q.x, q.y) + at(q.x + q.dx, q.y) + at(q.x, q.y + q.dy) + at(q.x + q.dx, q.y + q.dy)) >>
         2;
}

// For 4:2:0 chroma: the chroma columns of the two sample columns, and the chroma rows of the first
// sample row and dy / 2 further, inside the chroma plane.
template <typename At>
int ChromaMean(const Quad& q, Size chroma, At at) {
  // Columns halve the sum of position and offset, rows halve each by itself. From 3 with an offset
  // of 1, the columns are 1 and 2, but both rows are 1.
  const int x0 = std::min(q.x / 2, chroma.width - 1),
            x1 = std::min((q.x + q.dx) / 2, chroma.width - 1);
  const int y0 = std::min(q.y / 2, chroma.height - 1);
  const int y1 = std::min(q.y / 2 + q.dy / 2, chroma.height - 1);
  return (at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1)) >> 2;
}

Triple8 Yuv444ToBgr(int y, int u, int v) {
  const auto clamp = [](double value) { return ClampByte(Saturate<int>(value)); };
  return {clamp(y + 1.732446 * (u - 128)), clamp(y - 0.698001 * (u - 128) - 0.703125 * (v - 128)),
          clamp(y + 1.370705 * (v - 128))};
}

// The three output bytes of one pixel of a supported format, from samples inside the source.
Triple8 SampleQuad(const ImageRecord& src, const Quad& q) {
  const uint32_t format = src.format;
  const ConstView8 luma = image::LumaOf(src);
  const auto lumaAt = [&](int x, int y) -> int { return luma.at(x, y); };
  if (image::IsSemiPlanar420(format) || IsOneOf(format, {TD_COLOR_FMT_YV12, TD_COLOR_FMT_I420})) {
    const int y = Mean(q, lumaAt);
    const ConstView8 c1 = image::PlaneOf(src, 1);
    if (image::IsSemiPlanar420(format)) {
      const ConstView<Pair8> pairs = c1.As<Pair8>();
      const Size size = pairs.size();
      const int first = ChromaMean(q, size, [&](int x, int r) -> int { return pairs.at(x, r)[0]; });
      const int second =
          ChromaMean(q, size, [&](int x, int r) -> int { return pairs.at(x, r)[1]; });
      // Not converted to B, G, R: the luma comes first, then the second byte of the pair, then the
      // first.
      return {static_cast<uint8_t>(y), static_cast<uint8_t>(second), static_cast<uint8_t>(first)};
    }
    const ConstView8 c2 = image::PlaneOf(src, 2);
    const int a = ChromaMean(q, c1.size(), [&](int x, int r) -> int { return c1.at(x, r); });
    const int b = ChromaMean(q, c2.size(), [&](int x, int r) -> int { return c2.at(x, r); });
    if (format == TD_COLOR_FMT_YV12) {
      return {static_cast<uint8_t>(y), static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    }
    // The cast wraps modulo 256: a mean of 200 becomes 328 and is stored as 72.
    return {static_cast<uint8_t>(y), static_cast<uint8_t>(a + 128), static_cast<uint8_t>(b + 128)};
  }
  if (IsOneOf(format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUV444_PACKED})) {
    const ConstView<Triple8> pixels = image::TriplesOf(src);
    std::array<int, 3> means;
    for (int c = 0; c < 3; ++c) {
      means[c] = Mean(q, [&](int x, int y) -> int { return pixels.at(x, y)[c]; });
    }
    if (format == TD_COLOR_FMT_BGR24) {
      return {static_cast<uint8_t>(means[0]), static_cast<uint8_t>(means[1]),
              static_cast<uint8_t>(means[2])};
    }
    return Yuv444ToBgr(means[0], means[1], means[2]);
  }
  // Packed 4:2:2: each sample reads the whole group of its two pixels.
  const ConstView<std::array<uint8_t, 4>> groups = luma.As<std::array<uint8_t, 4>>();
  std::array<int, 4> m;
  for (int byte = 0; byte < 4; ++byte) {
    m[byte] = Mean(q, [&](int x, int y) -> int {
      // Pixels 4 and 5 share group 2, so a sample pair at 4 and 5 reads one group twice, while 5
      // and 6 mix two. A column beyond the last whole group reads that last one.
      return groups.at(std::min(x / 2, groups.width - 1), y)[byte];
    });
  }
  switch (format) {
    case TD_COLOR_FMT_YUYV:
      return {static_cast<uint8_t>(m[2]), static_cast<uint8_t>(m[1]), static_cast<uint8_t>(m[3])};
    case TD_COLOR_FMT_YVYU:
      return YuvToBgr(m[2], m[3], m[1]);
    case TD_COLOR_FMT_YUYV_SIGNED:
      return {static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1] + 128),
              static_cast<uint8_t>(m[3] + 128)};
    default:  // YVYU_SIGNED
      return {static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[3] + 128),
              static_cast<uint8_t>(m[1] + 128)};
  }
}

bool IsThreeBytes(uint32_t format) {
  return IsOneOf(format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24, TD_COLOR_FMT_YUV444_PACKED});
}

}  // namespace

Status Image_SampleZoom2x2(const ImageRecord& src, const ImageRecord& dst, float zx, float zy) {
  const uint32_t format = src.format;
  // These formats are zoomed about the middle of the picture, those of `fromOrigin` from the top
  // left corner. A format in neither set is refused before anything is written, so a new one has
  // to be added here as well as in the sampler.
  const bool centred =
      image::IsSemiPlanar420(format) ||
      IsOneOf(format, {TD_COLOR_FMT_YV12, TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUV444_PACKED});
  const bool packed422 = IsOneOf(format, {TD_COLOR_FMT_YUYV, TD_COLOR_FMT_YVYU,
                                          TD_COLOR_FMT_YUYV_SIGNED, TD_COLOR_FMT_YVYU_SIGNED});
  const bool fromOrigin = packed422 || format == TD_COLOR_FMT_I420;
  const int planes = image::LayoutOf(format).planeCount;
  // Even with a plane count of 0 the first plane is tested.
  for (int i = 0; i < std::max(planes, 1); ++i) {
    if (src.plane[i] == nullptr) return Status::kInvalidArgument;
  }
  // A packed 4:2:2 row needs one whole group.
  if (dst.plane[0] == nullptr || dst.width > src.width || dst.height > src.height ||
      (packed422 && src.width < 2)) {
    return Status::kInvalidArgument;
  }
  if (!centred && !fromOrigin) return Status::kUnsupported;

  // The samples lie half a zoom step apart, truncated: a zoom of 2 or 3 gives 1 and a zoom of 4
  // gives 2. From 0 to below 2 the offset is 0, and the mean becomes a single pixel.
  const int dx = static_cast<int>(zx * 0.5), dy = static_cast<int>(zy * 0.5);
  const PlaneView<Triple8> out = {reinterpret_cast<Triple8*>(dst.plane[0]), dst.width, dst.height,
                                  dst.pitch[0]};
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width; ++x) {
      // The halves are integer divisions, so the middle pixel of one picture meets that of the
      // other. From 640 to 320 columns at zoom 2, x = 0 reads 320 - 160 * 2 = 0.
      const float fx = centred ? src.width / 2 + (x - dst.width / 2) * zx : x * zx;
      const float fy = centred ? src.height / 2 + (y - dst.height / 2) * zy : y * zy;
      const Quad q = {Saturate<int>(fx), Saturate<int>(fy), dx, dy};
      // Added in 64 bits, because a position near the largest int would overflow with the offset.
      // One sample outside makes the whole pixel zero, and a negative offset does so for every
      // pixel.
      const bool inside = q.x >= 0 && q.y >= 0 && int64_t{q.x} + std::max(dx, 0) < src.width &&
                          int64_t{q.y} + std::max(dy, 0) < src.height && dx >= 0 && dy >= 0;
      out.at(x, y) = inside ? SampleQuad(src, q) : Triple8{0, 0, 0};
    }
  }
  return Status::kOk;
}

void Image_ResizeQ16(const ImageRecord& src, ImageRecord& dst) {
  dst.format = src.format;
  if (src.width < 1 || src.height < 1 || dst.width < 1 || dst.height < 1) return;
  // One step, taken from the widths, serves columns and rows; the height of `dst` only sets how
  // many rows are made. From 640 to 320 columns it is 131072, so output row 100 reads source row
  // 200. In 32 bits the product would overflow from a width of 32768.
  const int64_t step = int64_t{src.width} * 65536 / dst.width;
  const ConstView8 from = {src.plane[0], src.width, src.height, src.pitch[0]};
  const View8 to = {dst.plane[0], dst.width, dst.height, dst.pitch[0]};
  const bool threeBytes = IsThreeBytes(src.format);
  if (step == 65536) {
    // YUYV stores two pixels in 4 bytes and an odd width fills up its last group, so 5 pixels take
    // 12 bytes.
    const int64_t bytes = threeBytes                        ? 3 * int64_t{src.width}
                          : src.format == TD_COLOR_FMT_YUYV ? 4 * ((int64_t{src.width} + 1) / 2)
                                                            : src.width;
    // Rows of `dst` beyond the source height are left as they were.
    for (int y = 0; y < std::min(src.height, dst.height); ++y) {
      std::memcpy(to.rowData(y), from.rowData(y), static_cast<size_t>(bytes));
    }
    return;
  }
  // Blending neighbouring bytes would mix luma with chroma in this format, so it is served by the
  // copy above only; otherwise the pixels of `dst` stay untouched.
  if (src.format == TD_COLOR_FMT_YUYV) return;

  const int channels = threeBytes ? 3 : 1;
  for (int y = 0; y < dst.height; ++y) {
    const int64_t fy = y * step;
    const int64_t yi = fy >> 16, wy = fy - (yi << 16);
    const uint8_t* const top =
        from.nearestRow(static_cast<int>(std::min<int64_t>(yi, src.height - 1))).data();
    const uint8_t* const bottom =
        from.nearestRow(static_cast<int>(std::min<int64_t>(yi + 1, src.height - 1))).data();
    uint8_t* const row = to.rowData(y);
    for (int x = 0; x < dst.width; ++x) {
      const int64_t fx = x * step;
      // Beyond the last column both taps are the last pixel, so the weight no longer matters
      // there.
      const int64_t xi = std::min<int64_t>(fx >> 16, src.width - 1), wx = fx - ((fx >> 16) << 16);
      const int64_t next = std::min<int64_t>(xi + 1, src.width - 1);
      for (int c = 0; c < channels; ++c) {
        const int64_t a = top[xi * channels + c], b = top[next * channels + c];
        const int64_t cc = bottom[xi * channels + c], d = bottom[next * channels + c];
        // Halfway between 10 and 20, wx is 32768 and the result 15. Each row's blend is cut to a
        // whole byte before the vertical one, so fractions are dropped twice.
        const int64_t upper = (((b - a) * wx + (a << 16)) >> 16) & 0xFF;
        const int64_t lower = (((d - cc) * wx + (cc << 16)) >> 16) & 0xFF;
        row[x * channels + c] = static_cast<uint8_t>(((lower - upper) * wy + (upper << 16)) >> 16);
      }
    }
  }
}

image::Image Image_ZoomCentredBGR(Size size, const ImageRecord& src, float zx, float zy) {
  image::Image zoomed;
  zoomed.memory.Resize(static_cast<size_t>(size.area()) * 3);
  // The record points into the buffer beside it and is usable only as long as that buffer lives.
  zoomed.record = {
      TD_COLOR_FMT_BGR24, size.width, size.height, {zoomed.memory.data()}, {3 * size.width}};
  // The horizontal offset is widened by this factor.
  constexpr double kWiderOffset = 1.15;
  // A zoom of 2 over 640 columns starts at about 184 instead of the centred 160, while 480 rows
  // start at 120. Neither zoom may be 0.
  const int ox = Saturate<int>((1 - 1 / double{zx}) * 0.5 * size.width * kWiderOffset);
  const int oy = Saturate<int>((1 - 1 / double{zy}) * 0.5 * size.height);
  const ConstView<Triple8> from = image::TriplesOf(src);
  const PlaneView<Triple8> to = image::TriplesOf(zoomed.record);
  for (int y = 0; y < size.height; ++y) {
    // The limits come from `size`, not from `src`, which therefore has to be at least that large.
    const int ys = std::clamp(Saturate<int>(oy + y / zy), 0, size.height - 1);
    for (int x = 0; x < size.width; ++x) {
      const int xs = std::clamp(Saturate<int>(ox + x / zx), 0, size.width - 1);
      to.at(x, y) = from.at(xs, ys);
    }
  }
  return zoomed;
}

void Image_RadialShift(PlaneView<Triple8> image, float k) {
  // The result is gathered aside, since pixels still to come read from the unshifted picture.
  Plane<Triple8> shifted(image.size());
  const double cx = image.width * 0.5, cy = image.height * 0.5;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      // Both coordinates move by the same k * r, nothing at the centre and more further out: with
      // k = 0.1, a pixel 50 away from it reads 5 columns and 5 rows further on.
      shifted.at(x, y) = image.nearest(Saturate<int>(x + k * r), Saturate<int>(y + k * r));
    }
  }
  Copy<Triple8>(shifted.view(), image);
}

Status Image_WidenNarrow8(const ImageRecord& reference, const ImageRecord& image, uint32_t flag) {
  constexpr int kWidening = 3;  // Bits.
  if (flag != 0) return Status::kUnsupported;
  // Only the size of `reference` is used; its pixels are not read.
  if (reference.width != image.width || reference.height != image.height) {
    return Status::kInvalidArgument;
  }
  const View8 bytes = {image.plane[0], image.width, image.height, image.pitch[0]};
  // Has room for the extra bits: 255 becomes 2040 and returns as 255, so each byte ends with the
  // value it had.
  Plane<uint32_t> wide(bytes.size());
  for (int y = 0; y < bytes.height; ++y) {
    std::ranges::transform(bytes.row(y), wide.row(y).begin(),
                           [](uint8_t v) { return uint32_t{v} << kWidening; });
  }
  for (int y = 0; y < bytes.height; ++y) {
    std::ranges::transform(wide.row(y), bytes.rowData(y),
                           [](uint32_t v) { return static_cast<uint8_t>(v >> kWidening); });
  }
  return Status::kOk;
}

}  // namespace nimbrel::stereo

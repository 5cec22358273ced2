#include "image/image_record.h"

#include <algorithm>
#include <limits>

#include "base/numeric.h"

namespace nimbrel::image {
namespace {

bool CopiesRectangles(uint32_t format) {
  return IsOneOf(
      format, {TD_COLOR_FMT_YUYV, TD_COLOR_FMT_UYVY, TD_COLOR_FMT_I420, TD_COLOR_FMT_YUV422_PLANAR,
               TD_COLOR_FMT_GRAY, TD_COLOR_FMT_GRAY32, TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21,
               TD_COLOR_FMT_NV16, TD_COLOR_FMT_NV16_ALT});
}

// An edge that splits a chroma element takes the whole element.
ImageRecord Crop(ImageRecord image, Rect rect) {
  const FormatLayout layout = LayoutOf(image.format);
  for (int p = 0; p < layout.planeCount; ++p) {
    const PlaneLayout& plane = layout.planes[p];
    image.plane[p] += ptrdiff_t{plane.RowCount(rect.top)} * image.pitch[p] +
                      ptrdiff_t{rect.left / plane.xStep} * plane.bytes;
  }
  image.width = rect.width();
  image.height = rect.height();
  return image;
}

// Unlike Rect::size, safe for any coordinates.
bool SameSize(Rect a, Rect b) {
  return int64_t{a.right} - a.left == int64_t{b.right} - b.left &&
         int64_t{a.bottom} - a.top == int64_t{b.bottom} - b.top;
}

}  // namespace

Status CheckImage(const ImageRecord& image) {
  if (SizeOf(image).empty() || image.plane[0] == nullptr) return Status::kInvalidArgument;
  const FormatLayout layout = LayoutOf(image.format);
  if (layout.planeCount == 0) return Status::kUnsupported;
  for (int p = 0; p < layout.planeCount; ++p) {
    const PlaneLayout& plane = layout.planes[p];
    const int64_t rowBytes = plane.RowBytes(image.width);
    if (image.plane[p] == nullptr || image.pitch[p] < rowBytes) return Status::kInvalidArgument;
    // Rows are found with 32-bit offsets, so no plane may span more than that reaches.
    const int64_t span = int64_t{image.pitch[p]} * std::max(plane.RowCount(image.height) - 1, 0);
    if (span + rowBytes > std::numeric_limits<int32_t>::max()) return Status::kInvalidArgument;
  }
  return Status::kOk;
}

ImageRecord WithPackedPitches(ImageRecord image) {
  const FormatLayout layout = LayoutOf(image.format);
  for (int p = 0; p < layout.planeCount; ++p) {
    if (image.pitch[p] == 0)
      image.pitch[p] = Saturate<int32_t>(layout.planes[p].RowBytes(image.width));
  }
  return image;
}

View8 PlaneOf(const ImageRecord& image, int index) {
  const PlaneLayout plane = LayoutOf(image.format).planes[index];
  return {image.plane[index], static_cast<int>(plane.RowBytes(image.width)),
          plane.RowCount(image.height), image.pitch[index]};
}

ImageRecord CropRows(ImageRecord image, int top, int bottom) {
  return Crop(image, {0, top, image.width, bottom});
}

ImageRecord RecordOf(uint32_t format, ConstView8 luma, ConstView<Pair8> chroma) {
  ImageRecord image = RecordOf(format, luma);
  image.plane[1] = const_cast<uint8_t*>(chroma.As<uint8_t>().data);
  image.pitch[1] = static_cast<int32_t>(chroma.pitch);
  return image;
}

Status Image_Alloc(Size size, uint32_t format, Image& out, MemoryContext context) {
  constexpr int64_t kPitchMultiple = 4;
  if (size.empty()) return Status::kInvalidArgument;
  if (!IsSemiPlanar420(format) &&
      !IsOneOf(format, {TD_COLOR_FMT_GRAY, TD_COLOR_FMT_I420, TD_COLOR_FMT_YV12})) {
    return Status::kUnsupported;
  }
  const int64_t paddedWidth = RoundUpTo<int64_t>(size.width, kPitchMultiple);
  if (!std::in_range<int32_t>(paddedWidth)) return Status::kNoMemory;

  const FormatLayout layout = LayoutOf(format);
  Image image{{format, size.width, size.height, {}, {}}, Buffer<uint8_t>::In(context)};
  std::array<size_t, 4> offsets{};
  for (int p = 0; p < layout.planeCount; ++p) {
    const int64_t pitch = layout.planes[p].RowBytes(static_cast<int>(paddedWidth));
    image.record.pitch[p] = static_cast<int32_t>(pitch);
    offsets[p + 1] = offsets[p] + pitch * layout.planes[p].RowCount(size.height);
  }
  return CatchAll([&] {
    image.memory.Resize(offsets[layout.planeCount]);
    for (int p = 0; p < layout.planeCount; ++p)
      image.record.plane[p] = image.memory.data() + offsets[p];
    out = std::move(image);
    return Status::kOk;
  });
}

void CopyPlanes(const ImageRecord& src, const ImageRecord& dst) {
  for (int p = 0; p < LayoutOf(src.format).planeCount; ++p) Copy(PlaneOf(src, p), PlaneOf(dst, p));
}

Status Image_Copy(const ImageRecord& src, const ImageRecord& dst) {
  if (!SameShape(src, dst)) return Status::kInvalidArgument;
  if (!CopiesRectangles(src.format) &&
      !IsOneOf(src.format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24})) {
    return Status::kUnsupported;
  }
  if (!SizeOf(src).empty()) CopyPlanes(src, dst);
  return Status::kOk;
}

Status Image_CopyRect(const ImageRecord& src, Rect srcRect, const ImageRecord& dst, Rect dstRect) {
  if (!SameShape(src, dst)) return Status::kInvalidArgument;
  if (!CopiesRectangles(src.format)) return Status::kUnsupported;
  if (!SameSize(srcRect, dstRect)) return Status::kInvalidArgument;
  if (srcRect.empty()) return Status::kOk;
  const Rect whole = Rect::Of(SizeOf(src));
  if (!whole.Contains(srcRect) || !whole.Contains(dstRect)) return Status::kInvalidArgument;
  CopyPlanes(Crop(src, srcRect), Crop(dst, dstRect));
  return Status::kOk;
}

}  // namespace nimbrel::image

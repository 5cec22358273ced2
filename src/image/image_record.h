// Checking, viewing, allocating and copying the pictures that an ImageRecord describes.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "base/status.h"
#include "image/formats.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::image {

// What the colour converter and the utility kernels on whole records return.
enum class [[nodiscard]] KernelStatus : int32_t{
    kOk = 0, kNullPointer = -1,
    kUnsupported = -2,  // A format, or a size that is too small or does not match.
};

inline Size SizeOf(const ImageRecord& image) { return {image.width, image.height}; }

inline bool SameShape(const ImageRecord& a, const ImageRecord& b) {
  return a.format == b.format && SizeOf(a) == SizeOf(b);
}

// The check for a record from outside: kInvalidArgument for a side below 1, a null plane or a
// pitch shorter than a row, kUnsupported for an unknown format.
Status CheckImage(const ImageRecord& image);

// The record with every pitch of 0 replaced by the length of a row.
ImageRecord WithPackedPitches(ImageRecord image);

// The bytes of one plane. Like the record itself, the views below never guard against writing.
View8 PlaneOf(const ImageRecord& image, int index);
inline View8 LumaOf(const ImageRecord& image) { return PlaneOf(image, 0); }
inline PlaneView<Pair8> ChromaPairsOf(const ImageRecord& image) {
  return PlaneOf(image, 1).As<Pair8>();
}
inline PlaneView<Triple8> TriplesOf(const ImageRecord& image) {
  return PlaneOf(image, 0).As<Triple8>();
}

// The rows [top, bottom) as a picture of their own; `top` must not split a chroma row.
ImageRecord CropRows(ImageRecord image, int top, int bottom);

// A record of a one-plane format over existing pixels.
template <typename T>
ImageRecord RecordOf(uint32_t format, PlaneView<T> plane) {
  auto* const bytes = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(plane.data));
  return {format, plane.width, plane.height, {bytes}, {static_cast<int32_t>(plane.pitch)}};
}

// A record of a two-plane format over existing pixels.
ImageRecord RecordOf(uint32_t format, ConstView8 luma, ConstView<Pair8> chroma);

// A picture that owns its planes.
struct Image {
  ImageRecord record{};
  Buffer<uint8_t> memory;
};

// Allocates an uncleared GRAY, NV12, NV21, I420 or YV12 picture in one block, its luma pitch a
// multiple of 4. kUnsupported for other formats, kInvalidArgument for an empty size, kNoMemory.
// A failure leaves `out` as it was.
Status Image_Alloc(Size size, uint32_t format, Image& out, MemoryContext context = kDefaultHeap);

// Copies the rows of every plane between two pictures of one size and format, whichever it is.
void CopyPlanes(const ImageRecord& src, const ImageRecord& dst);

// CopyPlanes with checks: kInvalidArgument when the pictures differ in size or format, and
// kUnsupported outside the formats that the still-picture engine handles.
Status Image_Copy(const ImageRecord& src, const ImageRecord& dst);

// The same for a rectangle of each, in luma pixels; BGR24 and RGB24 are not supported. The two
// must have one size and lie inside their pictures, unless they are empty.
Status Image_CopyRect(const ImageRecord& src, Rect srcRect, const ImageRecord& dst, Rect dstRect);

}  // namespace nimbrel::image

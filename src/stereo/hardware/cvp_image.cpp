/*
 * Allocates, converts, compacts and dumps pictures for the vision processor. Each buffer's deleter
 * remembers the session it was allocated with, or null for the platform heap, so that it goes back
 * to where it came from; a session must therefore outlive its buffers.
 */
#include "stereo/hardware/cvp_image.h"

#include <cstdio>
#include <cstring>

#include "base/numeric.h"

namespace nimbrel::stereo {

void CvpBufferDeleter::operator()(CvpBuffer buffer) const {
  if (session != nullptr) {
    cvpMemFree(session, buffer);
  } else {
    MMemFree(kDefaultHeap, buffer);
  }
}

// Without a session, `bytes` must fit in int32_t.
CvpBufferPtr CvpBuffer_Alloc(CvpSession* session, uint32_t bytes) {
  uint32_t scratch = 0;
  void* const buffer = session != nullptr ? cvpMemAlloc(session, bytes, &scratch)
                                          : MMemAlloc(kDefaultHeap, static_cast<int32_t>(bytes));
  return {static_cast<CvpBuffer>(buffer), CvpBufferDeleter{session}};
}

OwnedCvpImage CvpImage_Alloc(CvpSession* session, Size size) {
  CvpImageInfo info;
  if (cvpQueryImageInfo(kCvpFormatGray, size.width, size.height, &info) != kCvpOk) return {};
  // The buffer holds both parts in one block. If only the allocation fails, `info` is still filled
  // in, so success shows in the buffer alone.
  return {CvpBuffer_Alloc(session, info.partBytes[0] + info.partBytes[1]), info};
}

OwnedCvpImage CvpImage_Convert(const CvpImage& image) {
  constexpr uint32_t kStrideMultiple = 32;
  const CvpImageInfo& from = image.info;
  CvpImageInfo to = from;
  to.format = from.format == kCvpFormatGray ? kCvpFormatAlternate : kCvpFormatGray;
  // A width of 100 gives a stride of 128.
  to.stride = RoundUpTo(from.width, kStrideMultiple);

  OwnedCvpImage converted{CvpBuffer_Alloc(nullptr, to.stride * to.height), to};
  if (converted.buffer == nullptr) return {};
  std::printf("[     INFO ] \033[32mwStride is %u\033[0m\n", to.stride);
  cvpImgConvert(image.buffer, from.width, from.height, from.stride, from.format,
                converted.buffer.get(), to.stride, to.format);
  return converted;
}

// Closes the gaps between rows in place, for one byte a pixel. Afterwards `info.stride` no longer
// describes the contents, so a second call would scramble them. The span borrows the buffer.
std::span<uint8_t> CvpImage_Compact(const CvpImage& image) {
  const size_t width = image.info.width;
  // Rows must go in ascending order so that none is overwritten before it moves. At width 100 and
  // stride 128, row 1 moves from byte 128 to 100 and overlaps itself, hence memmove.
  for (size_t y = 1; y < image.info.height; ++y) {
    std::memmove(image.buffer + y * width, image.buffer + y * image.info.stride, width);
  }
  return {image.buffer, width * image.info.height};
}

void CvpImage_Dump(const uint8_t* pixels, Size size, int bytesPerPixel, const char* name, int index,
                   const char* extension, const char* folder) {
  char path[512];
  const int length = std::snprintf(path, sizeof path, "%s/%s_%d_%dx%d.%s", folder, name, index,
                                   size.width, size.height, extension);
  // snprintf returns the length it needed, so a path that would be cut off is skipped, not opened
  // under a wrong name.
  if (length < 0 || length >= static_cast<int>(sizeof path)) return;
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), std::fclose);
  if (file != nullptr) std::fwrite(pixels, bytesPerPixel, size.area(), file.get());
}

}  // namespace nimbrel::stereo

// Buffers and images that are shared with the vision processor, and aids for looking at them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/plane.h"
#include "platform/cvp/cvp.h"

namespace nimbrel::stereo {

struct CvpBufferDeleter {
  CvpSession* session = nullptr;  // Null for a block of the heap.
  void operator()(CvpBuffer buffer) const;
};
using CvpBufferPtr = std::unique_ptr<uint8_t, CvpBufferDeleter>;

// From the session, or from the heap when that is null. Null on failure.
CvpBufferPtr CvpBuffer_Alloc(CvpSession* session, uint32_t bytes);

struct OwnedCvpImage {
  CvpBufferPtr buffer;  // Null when the image could not be made.
  CvpImageInfo info;

  CvpImage record() const { return {buffer.get(), info}; }
  View8 view() const {
    return {buffer.get(), static_cast<int>(info.width), static_cast<int>(info.height), info.stride};
  }
};

// A gray image in the layout that the processor wants.
OwnedCvpImage CvpImage_Alloc(CvpSession* session, Size size);

// A copy on the heap in the other of the two formats. Reports its stride on standard output.
OwnedCvpImage CvpImage_Convert(const CvpImage& image);

// Squeezes the padding out from between the rows, and returns the pixels.
std::span<uint8_t> CvpImage_Compact(const CvpImage& image);

// Writes packed pixels to <folder>/<name>_<index>_<width>x<height>.<extension>, unless that path is
// longer than 511 characters or cannot be written.
void CvpImage_Dump(const uint8_t* pixels, Size size, int bytesPerPixel, const char* name, int index,
                   const char* extension, const char* folder = "/data/zeb");

}  // namespace nimbrel::stereo

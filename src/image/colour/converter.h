// The colour converter: picks the worker for two records by their format codes, and runs it on a
// pool of its own or on the calling thread. worker.h gives the statuses and the rules for odd
// sizes.
#pragma once

#include <cstdint>
#include <memory>

#include "image/colour/worker.h"
#include "parallel/processors.h"

namespace nimbrel::image {

struct ColorCvtContext;

struct ColorCvtOptions {
  uint8_t alpha = kOpaque;  // For BGRA32 and RGBA32 destinations.
};

// Puts the processors back as they were and frees the converter. kNullPointer for null.
KernelStatus mcvColorCvt_Destroy(ColorCvtContext* converter) noexcept;

struct ColorCvtDestroyer {
  void operator()(ColorCvtContext* converter) const noexcept {
    static_cast<void>(mcvColorCvt_Destroy(converter));
  }
};
using ColorCvtPtr = std::unique_ptr<ColorCvtContext, ColorCvtDestroyer>;

// Starts four threads, and keeps the machine's sleeping processors awake while the converter lives.
// Null when memory or a thread cannot be had.
ColorCvtPtr mcvColorCvt_Create(MemoryContext memory, const Processors& processors) noexcept;
inline ColorCvtPtr mcvColorCvt_Create(MemoryContext memory = kDefaultHeap) {
  return mcvColorCvt_Create(memory, Processors::OfThisMachine());
}

inline constexpr int kNoPairIndex = -1;

// The place of the records' formats among the 46 pairs that mcvColorCvt_Convert knows.
int mcvColorCvt_GetIndex(const ImageRecord& src, const ImageRecord& dst);

// Several threads may use one converter at once. kUnsupported for a pair without an index.
KernelStatus mcvColorCvt_Convert(ColorCvtContext* converter, const ImageRecord& src,
                                 const ImageRecord& dst, ColorCvtOptions options = {});

// On the calling thread, for all the pairs of workers.h and to and from quarter chroma.
KernelStatus mcvColorCvt_ConvertDirect(const ImageRecord& src, const ImageRecord& dst,
                                       uint8_t alpha = kOpaque);

}  // namespace nimbrel::image

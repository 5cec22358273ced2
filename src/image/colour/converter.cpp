/*
 * Finds the worker for two records by their format codes and runs it, either in bands on a pool
 * that a converter owns or on the calling thread. Of the two tables, the threaded one serves both
 * ways of running and the other only direct calls; a linear search gives a position that is then
 * used as a subscript into the same table. A converter changes the machine's processors while it
 * lives, so creation has to be paired with destruction, which ColorCvtPtr does by itself.
 */
#include "image/colour/converter.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>

#include "image/colour/quarter_chroma.h"
#include "image/colour/workers.h"
#include "parallel/parallel_engine.h"

namespace nimbrel::image {

// Built with placement new in memory taken from `memory`, so it has to end in mcvColorCvt_Destroy
// and not in a plain delete.
struct ColorCvtContext {
  PoolPtr pool;
  MemoryContext memory;
};

namespace {

constexpr int kConverterThreads = 4;
constexpr int kBandsPerThread = 4;  // Keeps all threads busy when bands run at different speeds.

// In the order of their indices.
constexpr std::array kThreadedWorkers = {
    &ColorCvt_NV21ToRGBA32,       &ColorCvt_NV21ToRGB24,        &ColorCvt_NV21ToBGR24,
    &ColorCvt_NV21ToI420,         &ColorCvt_NV21ToBGRA32,       &ColorCvt_NV12ToI420,
    &ColorCvt_NV12ToRGBA32,       &ColorCvt_NV12ToBGRA32,       &ColorCvt_NV12ToBGR24,
    &ColorCvt_I420ToRGBA32,       &ColorCvt_I420ToRGB24,        &ColorCvt_I420ToNV21,
    &ColorCvt_I420ToYUYV,         &ColorCvt_I420ToBGRA32,       &ColorCvt_I420ToBGR24,
    &ColorCvt_RGBA32ToNV21,       &ColorCvt_RGBA32ToNV12,       &ColorCvt_RGBA32ToI420,
    &ColorCvt_BGRA32ToNV21,       &ColorCvt_BGRA32ToNV12,       &ColorCvt_BGRA32ToI420,
    &ColorCvt_RGB24ToI420,        &ColorCvt_BGR24ToI420,        &ColorCvt_BGR24ToNV21,
    &ColorCvt_BGR24ToNV12,        &ColorCvt_YUV422PlanarToI420, &ColorCvt_YUV422PlanarToNV21,
    &ColorCvt_YUV422PlanarToNV12, &ColorCvt_YUV422PlanarToYUYV, &ColorCvt_YUV422PlanarToNV16,
    &ColorCvt_YUV440PlanarToI420, &ColorCvt_YUV440PlanarToNV21, &ColorCvt_YUV440PlanarToNV12,
    &ColorCvt_YUV440PlanarToYUYV, &ColorCvt_YUV440PlanarToNV16, &ColorCvt_YUV444PlanarToI420,
    &ColorCvt_YUV444PlanarToNV21, &ColorCvt_YUV444PlanarToNV12, &ColorCvt_YUV444PlanarToYUYV,
    &ColorCvt_YUV444PlanarToNV16, &ColorCvt_BGRA32ToNV16,       &ColorCvt_NV16ToBGRA32,
    &ColorCvt_RGBA32ToNV16,       &ColorCvt_NV16ToRGBA32,       &ColorCvt_YUYVToBGR24,
    &ColorCvt_BGR24ToYUYV,
};

// Pairs that mcvColorCvt_Convert refuses. Their positions never reach a caller, since
// mcvColorCvt_GetIndex searches the other table alone.
constexpr std::array kDirectOnlyWorkers = {
    &ColorCvt_RGB24ToBGR565,       &ColorCvt_RGB24ToRGB565,       &ColorCvt_BGR24ToBGR565,
    &ColorCvt_BGR24ToRGB565,       &ColorCvt_BGR24ToARGB32,       &ColorCvt_RGB24ToARGB32,
    &ColorCvt_RGB24ToBGR24,        &ColorCvt_RGBA32ToBGR24,       &ColorCvt_RGBA32ToYUYV,
    &ColorCvt_RGB24ToYUYV,         &ColorCvt_RGB24ToYVYU,         &ColorCvt_BGR24ToYVYU,
    &ColorCvt_RGB24ToUYVY,         &ColorCvt_BGR24ToUYVY,         &ColorCvt_RGB24ToVYUY,
    &ColorCvt_BGR24ToVYUY,         &ColorCvt_RGB24ToYVU444Planar, &ColorCvt_RGB24ToYUV422Planar,
    &ColorCvt_BGR24ToYUV422Planar, &ColorCvt_RGB24ToNV12,         &ColorCvt_RGB24ToNV21,
    &ColorCvt_YUYVToRGB24,         &ColorCvt_YUYVToRGBA32,        &ColorCvt_YV12ToBGR24,
    &ColorCvt_YV12ToRGB24,         &ColorCvt_YUV444PackedToNV21,  &ColorCvt_NV21ToYUV444Packed,
    &ColorCvt_NV12ToYUYV,          &ColorCvt_NV21ToYUYV,          &ColorCvt_YUYVToNV12,
    &ColorCvt_YUYVToNV21,          &ColorCvt_YUYVToI420,          &ColorCvt_NV12ToNV21,
    &ColorCvt_YV12ToNV21,
};

// Gives the position of the first worker with both codes. In the threaded table NV21 to RGBA32 is
// 0 and BGR24 to YUYV is 45. The rules of a worker play no part, so even one with kAnyCodes is
// found only by its exact codes.
int IndexIn(std::span<const ColorWorker* const> workers, const ImageRecord& src,
            const ImageRecord& dst) {
  const auto found = std::ranges::find_if(workers, [&](const ColorWorker* worker) {
    return worker->srcFormat == src.format && worker->dstFormat == dst.format;
  });
  return found == workers.end() ? kNoPairIndex : static_cast<int>(found - workers.begin());
}

}  // namespace

// The steps run inside CatchAll because AllocateOrThrow may throw and this function is noexcept.
ColorCvtPtr mcvColorCvt_Create(MemoryContext memory, const Processors& processors) noexcept {
  ColorCvtPtr converter;
  const Status status = CatchAll([&] {
    // The pool comes first and is held by a local owner, so it is released if the allocation after
    // it fails.
    PoolPtr pool = ParallelEngine_Create(kConverterThreads, processors);
    if (!pool) return Status::kNoMemory;
    void* const place = AllocateOrThrow(memory, 1, sizeof(ColorCvtContext));
    // The converter is owned before the processors are touched. If the next call throws, the local
    // pointer still runs mcvColorCvt_Destroy on the way out, and the caller gets null.
    converter.reset(new (place) ColorCvtContext{std::move(pool), memory});
    ParallelEngine_ForceCpusOnline(*converter->pool);
    return Status::kOk;
  });
  return status == Status::kOk ? std::move(converter) : nullptr;
}

KernelStatus mcvColorCvt_Destroy(ColorCvtContext* converter) noexcept {
  if (converter == nullptr) return KernelStatus::kNullPointer;
  // The converter goes even when the processors cannot be put back.
  static_cast<void>(CatchAll([&] {
    // Needs the pool, so it has to come before the converter is destroyed.
    ParallelEngine_RestoreCpus(*converter->pool);
    return Status::kOk;
  }));
  // Copied out because the member ends with the converter, while MMemFree still needs it.
  const MemoryContext memory = converter->memory;
  std::destroy_at(converter);
  MMemFree(memory, converter);
  return KernelStatus::kOk;
}

int mcvColorCvt_GetIndex(const ImageRecord& src, const ImageRecord& dst) {
  return IndexIn(kThreadedWorkers, src, dst);
}

KernelStatus mcvColorCvt_Convert(ColorCvtContext* converter, const ImageRecord& src,
                                 const ImageRecord& dst, ColorCvtOptions options) {
  if (converter == nullptr) return KernelStatus::kNullPointer;
  const int index = mcvColorCvt_GetIndex(src, dst);
  if (index == kNoPairIndex) return KernelStatus::kUnsupported;
  // A pool that reports four threads gets 16 bands.
  const int bands = kBandsPerThread * ParallelEngine_GetThreadCount(*converter->pool);
  return kThreadedWorkers[index]->InBands(converter->pool.get(), bands, src, dst, options.alpha);
}

KernelStatus mcvColorCvt_ConvertDirect(const ImageRecord& src, const ImageRecord& dst,
                                       uint8_t alpha) {
  // Neither table lists quarter chroma, so it is handled before the searches. If both records have
  // it, the reducing worker is picked and returns kUnsupported, as its source must be NV21.
  // `alpha` has no use here.
  if (dst.format == TD_COLOR_FMT_NV21_QUARTER) return ColorCvt_NV21ToNV21Quarter_V2(src, dst);
  if (src.format == TD_COLOR_FMT_NV21_QUARTER) return ColorCvt_NV21QuarterToNV21_V2(src, dst);
  if (const int index = mcvColorCvt_GetIndex(src, dst); index != kNoPairIndex) {
    return (*kThreadedWorkers[index])(src, dst, alpha);
  }
  const int index = IndexIn(kDirectOnlyWorkers, src, dst);
  if (index == kNoPairIndex) return KernelStatus::kUnsupported;
  return (*kDirectOnlyWorkers[index])(src, dst, alpha);
}

}  // namespace nimbrel::image

/*
 * Runs colour conversions over whole pictures, split into bands of rows. The conversions between
 * picture records each hand their own worker to one shared helper, which compares the sizes before
 * any band starts. The conversion from separate planes uses no worker: it checks nothing and takes
 * each row through short runs of channels on the stack.
 */
#include "image/colour/band_convert.h"

#include <algorithm>

#include "image/colour/channel_access.h"
#include "image/colour/workers.h"
#include "image/kernels/interleave.h"

namespace nimbrel::image {
namespace {

KernelStatus ConvertEqualSizes(const ColorWorker& worker, ParallelEngine* pool, int bands,
                               const ImageRecord& src, const ImageRecord& dst) {
  if (SizeOf(src) != SizeOf(dst)) return KernelStatus::kUnsupported;
  return worker.InBands(pool, bands, src, dst);
}

// Here each pixel has its own V, U pair, so x indexes luma and chroma alike. The length of `bgr`
// sets the width: 1300 pixels go as runs of 512, 512 and 276.
void FullChromaRowToBgr(const uint8_t* luma, const Pair8* vu, std::span<Triple8> bgr) {
  alignas(16) uint8_t u[kMaxRun], v[kMaxRun], r[kMaxRun], g[kMaxRun], b[kMaxRun];
  for (size_t x = 0; x < bgr.size(); x += kMaxRun) {
    const int count = std::min<size_t>(kMaxRun, bgr.size() - x);
    // V comes first in memory, so the targets are listed as v, u.
    Deinterleave<2>(vu[x].data(), {v, u}, count);
    formula::Precise({luma + x, u, v}, {r, g, b}, count);
    Interleave<3>({b, g, r}, bgr[x].data(), count);
  }
}

}  // namespace

KernelStatus BandCvt_BGR24ToYUYV(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst) {
  return ConvertEqualSizes(ColorCvt_BGR24ToYUYV, pool, bands, src, dst);
}

KernelStatus BandCvt_BGR24ToNV21(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst) {
  return ConvertEqualSizes(ColorCvt_BGR24ToNV21, pool, bands, src, dst);
}

KernelStatus BandCvt_RGB24ToNV21(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst) {
  return ConvertEqualSizes(ColorCvt_RGB24ToNV21, pool, bands, src, dst);
}

KernelStatus BandCvt_NV21ToBGR24(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst) {
  return ConvertEqualSizes(ColorCvt_NV21ToBGR24, pool, bands, src, dst);
}

KernelStatus BandCvt_NV21ToRGB24(ParallelEngine* pool, int bands, const ImageRecord& src,
                                 const ImageRecord& dst) {
  return ConvertEqualSizes(ColorCvt_NV21ToRGB24, pool, bands, src, dst);
}

void PlaneCvt_NV21ToBGR24(ParallelEngine* pool, int bands, ConstView8 luma, ConstView<Pair8> vu,
                          PlaneView<Triple8> dst) {
  // The bands can run at the same time, because a row reads only its own inputs and keeps its
  // scratch on its own stack.
  ForBands(pool, bands, dst.height, [&](Rows rows) {
    for (int y : rows) FullChromaRowToBgr(luma.rowData(y), vu.rowData(y), dst.row(y));
  });
}

}  // namespace nimbrel::image

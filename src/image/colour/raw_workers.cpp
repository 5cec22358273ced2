/*
 * Wraps bare buffers in image records with packed pitches and passes them to a ColorWorker on the
 * calling thread. The format codes come from the worker, so the caller's only duty is to supply
 * bytes that are laid out that way.
 */
#include "image/colour/raw_workers.h"

#include <optional>

#include "image/colour/workers.h"

namespace nimbrel::image {
namespace {

// Nothing when the picture does not fit.
std::optional<ImageRecord> RecordIn(ConstBytes bytes, uint32_t format, Size size) {
  ImageRecord image = WithPackedPitches({format, size.width, size.height, {}, {}});
  const FormatLayout layout = LayoutOf(format);
  for (int p = 0; p < layout.planeCount; ++p) {
    // Multiplied in 64 bits, so large sides do not overflow int. Each plane is checked against the
    // bytes still left: I420 at 4 x 4 has planes at 0, 16 and 20 and needs 24 bytes.
    const size_t planeBytes = int64_t{image.pitch[p]} * layout.planes[p].RowCount(size.height);
    if (planeBytes > bytes.size()) return std::nullopt;
    // A record has writable planes even for a source; the worker writes only through the
    // destination record.
    image.plane[p] = const_cast<uint8_t*>(bytes.data());
    bytes = bytes.subspan(planeBytes);
  }
  return image;
}

KernelStatus ConvertRaw(const ColorWorker& worker, ConstBytes src, Bytes dst, Size size) {
  if (src.data() == nullptr || dst.data() == nullptr) return KernelStatus::kNullPointer;
  if (size.empty()) return KernelStatus::kUnsupported;
  const std::optional<ImageRecord> from = RecordIn(src, worker.srcFormat, size);
  const std::optional<ImageRecord> to = RecordIn(dst, worker.dstFormat, size);
  return from && to ? worker(*from, *to) : KernelStatus::kUnsupported;
}

}  // namespace

KernelStatus ColorCvt_RGB24ToBGR24Raw(ConstBytes src, Bytes dst, Size size) {
  return ConvertRaw(ColorCvt_RGB24ToBGR24, src, dst, size);
}

KernelStatus ColorCvt_YUYVToI420Raw(ConstBytes src, Bytes dst, Size size) {
  return ConvertRaw(ColorCvt_YUYVToI420, src, dst, size);
}

KernelStatus ColorCvt_YUYVToNV12Raw(ConstBytes src, Bytes dst, Size size) {
  return ConvertRaw(ColorCvt_YUYVToNV12, src, dst, size);
}

KernelStatus ColorCvt_I420ToNV12Raw(ConstBytes src, Bytes dst, Size size) {
  // This worker has no rules, so it needs 2 x 2 pixels, and an odd last row still gets its luma.
  return ConvertRaw({TD_COLOR_FMT_I420, TD_COLOR_FMT_NV12, formula::CopyYuv}, src, dst, size);
}

}  // namespace nimbrel::image

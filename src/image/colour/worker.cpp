/*
 * Runs any ColorWorker: InBands settles the size, checks both pictures and splits the rows, and
 * ConvertRows takes each band through reader, formula and writer in short runs. Format differences
 * stay in the reader, the writer and the rules, so the formula sees nothing but separate channels.
 */
#include "image/colour/worker.h"

#include <algorithm>

#include "image/colour/channel_access.h"

namespace nimbrel::image {
namespace {

int RoundDownToEven(int value) { return value & ~1; }

bool HasHalfHeightChroma(uint32_t format) { return LayoutOf(format).planes[1].yStep == 2; }

bool WritesOddColumn(const ColorWorker& worker) {
  return IsRgb(worker.srcFormat) &&
         !IsOneOf(worker.dstFormat, {TD_COLOR_FMT_YUYV, TD_COLOR_FMT_YVYU, TD_COLOR_FMT_UYVY,
                                     TD_COLOR_FMT_VYUY, TD_COLOR_FMT_YUV422_PLANAR});
}

void ConvertRows(const ColorWorker& worker, const ImageRecord& src, const ImageRecord& dst,
                 uint8_t alpha, Size size, Rows rows) {
  const bool sharesDstChroma = HasHalfHeightChroma(dst.format);
  // For a height of 5 into NV21, rows 0 and 2 write chroma, rows 1 and 3 share it, and row 4 gets
  // luma alone because chromaHeight is 4.
  const bool oddRowLacksChroma = sharesDstChroma || HasHalfHeightChroma(src.format);
  const int chromaHeight = oddRowLacksChroma ? RoundDownToEven(size.height) : size.height;
  // Made anew for each band, so threads do not share a reader or a writer.
  ChannelReader reader(src);
  ChannelWriter writer(dst, alpha);
  for (int y : rows) {
    const bool withChroma = y < chromaHeight && !(sharesDstChroma && y % 2 != 0);
    // With kRowPairs row 3 takes its chroma from row 2, even if the source has chroma of its own
    // there.
    const int chromaY = worker.rules & kRowPairs ? RoundDownToEven(y) : y;
    for (int x = 0; x < size.width;) {
      // Runs start at multiples of kMaxRun, which must stay a multiple of eight for the blocks of
      // the floating formulas.
      const Run run{x, y, std::min(kMaxRun, size.width - x), withChroma};
      worker.formula(reader.Read(run, chromaY), writer.Targets(run), run.count);
      writer.Commit(run);
      x += run.count;
    }
  }
}

}  // namespace

KernelStatus AcceptPicture(ImageRecord& image, uint32_t format, Size size) {
  if (image.format != format) return KernelStatus::kUnsupported;
  const int planeCount = LayoutOf(format).planeCount;
  if (std::count(image.plane, image.plane + planeCount, nullptr) != 0) {
    return KernelStatus::kNullPointer;
  }
  // Has to come before CheckImage, which would otherwise see the missing pitch. The record is
  // changed, so callers pass their own copy.
  if (planeCount == 2 && image.pitch[1] == 0) image.pitch[1] = image.pitch[0];
  const bool holdsSize = image.width >= size.width && image.height >= size.height;
  return holdsSize && CheckImage(image) == Status::kOk ? KernelStatus::kOk
                                                       : KernelStatus::kUnsupported;
}

KernelStatus ColorWorker::InBands(ParallelEngine* pool, int bands, ImageRecord src, ImageRecord dst,
                                  uint8_t alpha) const {
  if (rules & kAnyCodes) {
    // Only the local copies are relabelled, which lets the format checks below succeed.
    src.format = srcFormat;
    dst.format = dstFormat;
  }
  Size size{(rules & kSourceWidth ? src : dst).width, (rules & kSourceHeight ? src : dst).height};
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(src, srcFormat, size));
  NIMBREL_RETURN_IF_ERROR(AcceptPicture(dst, dstFormat, size));
  if (size.width == 1 && !(rules & kOnePixel)) return KernelStatus::kUnsupported;
  if (size.height == 1 && !(rules & (kOnePixel | kOneRow))) return KernelStatus::kUnsupported;

  // Rounded after the minimum checks, since a side of 1 would become 0. From NV21 to I420, 7 x 5
  // is converted as 6 x 4.
  if (!WritesOddColumn(*this)) size.width = RoundDownToEven(size.width);
  if (rules & kRowPairs) size.height = RoundDownToEven(size.height);
  ForBands(pool, {bands, 2}, size.height,
           [&](Rows rows) { ConvertRows(*this, src, dst, alpha, size, rows); });
  return KernelStatus::kOk;
}

}  // namespace nimbrel::image

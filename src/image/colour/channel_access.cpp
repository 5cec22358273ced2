/*
 * Moves runs of pixels between a picture's own layout and three separate channel runs. A table
 * gives each format's packing and the place of its channels, and both the reader and the writer
 * steer by it. The reader hands out pointers into the picture where the layout allows, and
 * otherwise splits the pixels into scratch. The writer works in two steps: the caller fills the
 * runs that Targets names, then Commit, given the same run, packs whatever went to scratch.
 */
#include "image/colour/channel_access.h"

#include <algorithm>
#include <cassert>

#include "image/kernels/interleave.h"

namespace nimbrel::image {
namespace {

using enum Packing;

// In {1, 0, 1} for UYVY, luma is byte 1 of each two-byte pixel, and U comes before V in the pair.
// For the planar formats the numbers are plane indices, so YV12 finds U in plane 2.
constexpr ChannelOrder kOrders[] = {
    {TD_COLOR_FMT_BGR565, kWords565, {0, 1, 2}},
    {TD_COLOR_FMT_RGB565, kWords565, {2, 1, 0}},
    {TD_COLOR_FMT_BGR24, kTriples, {2, 1, 0}},
    {TD_COLOR_FMT_RGB24, kTriples, {0, 1, 2}},
    {TD_COLOR_FMT_BGRA32, kQuads, {2, 1, 0}},
    {TD_COLOR_FMT_ARGB32, kQuads, {1, 2, 3}},
    {TD_COLOR_FMT_RGBA32, kQuads, {0, 1, 2}},
    {TD_COLOR_FMT_YUV444_PACKED, kTriples, {0, 1, 2}},
    {TD_COLOR_FMT_YUYV, kPacked422, {0, 0, 1}},
    {TD_COLOR_FMT_YVYU, kPacked422, {0, 1, 0}},
    {TD_COLOR_FMT_UYVY, kPacked422, {1, 0, 1}},
    {TD_COLOR_FMT_VYUY, kPacked422, {1, 1, 0}},
    {TD_COLOR_FMT_I420, kPlanar, {0, 1, 2}},
    {TD_COLOR_FMT_YUV440_PLANAR, kPlanar, {0, 1, 2}},
    {TD_COLOR_FMT_YUV422_PLANAR, kPlanar, {0, 1, 2}},
    {TD_COLOR_FMT_YUV444_PLANAR, kPlanar, {0, 1, 2}},
    {TD_COLOR_FMT_YV12, kPlanar, {0, 2, 1}},
    {TD_COLOR_FMT_YVU444_PLANAR, kPlanar, {0, 2, 1}},
    {TD_COLOR_FMT_NV12, kSemiPlanar, {0, 0, 1}},
    {TD_COLOR_FMT_NV21, kSemiPlanar, {0, 1, 0}},
    {TD_COLOR_FMT_NV16, kSemiPlanar, {0, 0, 1}},
};

// The format must have an entry in kOrders.
ChannelOrder OrderOf(uint32_t format) {
  const auto* const order = std::ranges::find(kOrders, format, &ChannelOrder::format);
  assert(order != std::end(kOrders));
  return *order;
}

template <size_t N>
std::array<const uint8_t*, N> ReadOnly(std::array<uint8_t*, N> runs) {
  std::array<const uint8_t*, N> result;
  std::ranges::copy(runs, result.begin());
  return result;
}

}  // namespace

// Keeps a reference to the record, which must therefore outlive this object.
ChannelAccess::ChannelAccess(const ImageRecord& image)
    : image_(image), layout_(LayoutOf(image.format)), order_(OrderOf(image.format)) {}

// With steps of 2 both ways and 2 bytes an element, pixel (6, 5) maps to row 2, element 3, so 6
// bytes into that row.
uint8_t* ChannelAccess::At(int plane, int x, int y) const {
  const PlaneLayout& layout = layout_.planes[plane];
  // Steps are 1 or 2 here, and a shift is much cheaper than a division.
  const ptrdiff_t row = y >> (layout.yStep - 1);
  const ptrdiff_t element = x >> (layout.xStep - 1);
  return image_.plane[plane] + row * image_.pitch[plane] + element * layout.bytes;
}

// With two runs only luma is placed, and `spare` takes the chroma byte; with four it takes the
// alpha byte. Three channels fill three runs, so there callers can pass null.
template <size_t N>
std::array<uint8_t*, N> ChannelAccess::InPixelOrder(uint8_t* spare) {
  constexpr int kChannelsInPixel = N == 2 ? 1 : 3;
  std::array<uint8_t*, N> runs;
  runs.fill(spare);
  for (int c = 0; c < kChannelsInPixel; ++c) runs[order_.place[c]] = channel_[c];
  return runs;
}

std::array<uint8_t*, 2> ChannelAccess::InPairOrder() {
  if (order_.place[1] == 0) return {channel_[1], channel_[2]};
  return {channel_[2], channel_[1]};
}

ConstChannels ChannelReader::Read(Run run, int chromaY) {
  const uint8_t* const first = At(0, run.x, run.y);
  const ConstChannels scratch = {channel_[0], channel_[1], channel_[2]};
  switch (order_.packing) {
    case kPlanar: {
      // The result points into the picture itself, so nothing is copied.
      if (!run.withChroma) return {first};
      const ConstChannels planes = {first, At(order_.place[1], run.x, chromaY),
                                    At(order_.place[2], run.x, chromaY)};
      return layout_.planes[1].xStep == 1 ? KeepEvenChroma(planes, run.count) : planes;
    }
    case kSemiPlanar:
      if (run.withChroma) Deinterleave(At(1, run.x, chromaY), InPairOrder(), run.count / 2);
      return {first, channel_[1], channel_[2]};
    case kPacked422:
      // Two splits: the bytes Y0 U Y1 V first give luma Y0 Y1 and the rest U V, which the second
      // split parts into the two chroma runs.
      Deinterleave(first, InPixelOrder<2>(spare_[0]), run.count);
      Deinterleave(spare_[0], InPairOrder(), run.count / 2);
      break;
    case kTriples:
      Deinterleave(first, InPixelOrder<3>(nullptr), run.count);
      if (!IsRgb(image_.format)) return KeepEvenChroma(scratch, run.count);
      break;
    case kQuads:
      Deinterleave(first, InPixelOrder<4>(spare_[0]), run.count);
      break;
    case kWords565:
      assert(false && "No conversion starts from 5-6-5 words");
      break;
  }
  return scratch;
}

// Halves full-resolution chroma by dropping every second sample: a b c d becomes a c. The dropped
// ones land in the second half of the same spare run, which has room since count / 2 is at most
// kMaxRun / 2.
ConstChannels ChannelReader::KeepEvenChroma(ConstChannels channels, int count) {
  for (int c : {1, 2}) {
    uint8_t* const even = spare_[c - 1];
    Deinterleave<2>(channels[c], {even, even + kMaxRun / 2}, count / 2);
    channels[c] = even;
  }
  return channels;
}

// The alpha run is filled once and serves every Commit, as nothing writes to spare_[0] for the
// four-byte formats. ARGB32 gets 255 whatever `alpha` is.
ChannelWriter::ChannelWriter(const ImageRecord& image, uint8_t alpha) : ChannelAccess(image) {
  std::ranges::fill(spare_[0], image.format == TD_COLOR_FMT_ARGB32 ? 255 : alpha);
}

// An RGB run needs withChroma: without it the caller gets only the first target, yet Commit stores
// all three channels.
Channels ChannelWriter::Targets(Run run) {
  uint8_t* const first = layout_.planeCount > 1 ? At(0, run.x, run.y) : channel_[0];
  if (!run.withChroma) return {first};
  if (order_.packing != kPlanar) return {first, channel_[1], channel_[2]};
  return {first, At(order_.place[1], run.x, run.y), At(order_.place[2], run.x, run.y)};
}

void ChannelWriter::Commit(Run run) {
  switch (order_.packing) {
    // Targets pointed straight into the planes, so the pixels are already there.
    case kPlanar:
      return;
    case kSemiPlanar:
      // Luma is already in its plane; only the pairs are left to write.
      if (run.withChroma) Interleave(ReadOnly(InPairOrder()), At(1, run.x, run.y), run.count / 2);
      return;
    case kPacked422:
      return CommitPacked422(run);
    case kTriples:
      return CommitTriples(run);
    case kQuads:
      return Interleave(ReadOnly(InPixelOrder<4>(spare_[0])), At(0, run.x, run.y), run.count);
    case kWords565:
      return CommitWords565(run);
  }
}

void ChannelWriter::CommitPacked422(Run run) {
  uint8_t* const pixels = At(0, run.x, run.y);
  if (run.withChroma) {
    Interleave(ReadOnly(InPairOrder()), spare_[0], run.count / 2);
    Interleave(ReadOnly(InPixelOrder<2>(spare_[0])), pixels, run.count);
  } else {
    // Writes every second byte and leaves the chroma bytes between them as they were.
    for (int x = 0; x < run.count; ++x) pixels[2 * x + order_.place[0]] = channel_[0][x];
  }
}

void ChannelWriter::CommitTriples(Run run) {
  // For YUV the chroma entries are replaced below, because those runs hold one sample for two
  // pixels.
  ConstChannels runs = ReadOnly(InPixelOrder<3>(nullptr));
  if (!IsRgb(image_.format)) {
    for (int c : {1, 2}) {  // Both pixels of a pair get its chroma.
      Interleave<2>({channel_[c], channel_[c]}, spare_[c - 1], run.count / 2);
      runs[order_.place[c]] = spare_[c - 1];
    }
  }
  Interleave(runs, At(0, run.x, run.y), run.count);
}

// Green's upper six bits straddle the two bytes, the lower one stored first. With low 255, green
// 132 and high 16, the bytes are 0x3F and 0x14.
void ChannelWriter::CommitWords565(Run run) {
  uint8_t* const words = At(0, run.x, run.y);
  const auto [low, green, high] = InPixelOrder<3>(nullptr);
  for (int x = 0; x < run.count; ++x) {
    words[2 * x] = (green[x] << 3 & 0xE0) | low[x] >> 3;
    words[2 * x + 1] = (high[x] & 0xF8) | green[x] >> 5;
  }
}

}  // namespace nimbrel::image

/*
 * Produces the final frame in five parallel tasks, one for the chroma and four for bands of luma.
 * Each mixes the sharp and blurred images by weight at reduced size and doubles the result. The
 * luma then gets its original pixels back where the weight is small, since the half-size mix has
 * lost their detail.
 */
#include "video/output.h"

#include <algorithm>

#include "base/numeric.h"
#include "base/simd.h"
#include "image/image_record.h"
#include "image/kernels/blend.h"
#include "image/kernels/up_scale.h"

namespace nimbrel::video {
namespace {

// The chroma is as much work as two of them, which fills three threads evenly.
constexpr int kLumaBands = 4;

// A band also reads the half-size row above it and the one below. It mixes these for itself.
constexpr int kSharedRows = 2;

// `channel` serves both passes in turn: the first of each pair goes to plane 1, the second to
// plane 2.
void VideoVizedar_UpScale2xToPlanar(ConstView<Pair8> pairs, const ImageRecord& dst, View8 channel) {
  for (int c = 0; c < 2; ++c) {
    for (int y = 0; y < pairs.height; ++y) {
      std::ranges::transform(pairs.row(y), channel.rowData(y),
                             [c](const Pair8& pair) { return pair[c]; });
    }
    image::UpScale2x_Channel(nullptr, 1, channel, image::PlaneOf(dst, 1 + c));
  }
}

void WriteChroma(const OutputSources& sources, const ImageRecord& dst, OutputScratch& scratch) {
  const PlaneView<Pair8> mixed = scratch.chroma;
  image::Blend_WeightMapVU(nullptr, 1, sources.sharp.chroma, sources.blurred.chroma,
                           sources.weights, mixed);
  if (image::IsSemiPlanar420(dst.format)) {
    image::UpScale2x_VU(nullptr, 1, mixed, image::ChromaPairsOf(dst));
  } else {
    VideoVizedar_UpScale2xToPlanar(mixed, dst, scratch.channel);
  }
}

// The half-size rows [top, bottom), mixed.
void VideoVizedar_BlendHalf(const OutputSources& sources, int top, int bottom, View8 mixed) {
  image::Blend_WeightMap(nullptr, 1, sources.sharp.luma.view().CropRows(top, bottom),
                         sources.blurred.luma.view().CropRows(top, bottom),
                         sources.weights.CropRows(top, bottom), mixed);
}

void WriteLumaBand(const OutputSources& sources, int band, View8 dst, View8 strips) {
  const int halfHeight = sources.weights.height;
  const int first = halfHeight * band / kLumaBands;
  const int end = halfHeight * (band + 1) / kLumaBands;
  const int top = std::max(first - 1, 0);
  const int bottom = std::min(end + 1, halfHeight);
  // Each band is shifted by two more rows, so the strips meet without overlapping. With 540
  // half-size rows, band 0 mixes rows 0 to 135 into the same strip rows, and band 1 mixes 134 to
  // 270 into 136 to 272.
  const View8 mixed = strips.CropRows(top + kSharedRows * band, bottom + kSharedRows * band);
  VideoVizedar_BlendHalf(sources, top, bottom, mixed);

  // The last band runs to dst.height to include the extra row of an odd height. Rows are counted
  // from the strip's top: in the example above, band 1 starts at y = 270, which is row 270 - 268 =
  // 2 of its strip.
  for (int y : Rows{2 * first, end == halfHeight ? dst.height : 2 * end}) {
    image::UpScale2x_Plane8Row(mixed, y - 2 * top, dst.row(y));
    VideoVizedar_RestoreSharp(sources.fullLuma.rowData(y), sources.weights.nearestRow(y / 2),
                              sources.sharpThreshold, dst.row(y));
  }
}

}  // namespace

OutputScratch::OutputScratch(Size halfSize)
    : lumaStrips({halfSize.width, halfSize.height + kSharedRows * kLumaBands}),
      chroma(halfSize / 2),
      channel(halfSize / 2) {}

void VideoVizedar_WriteOutput(ParallelEngine* pool, const OutputSources& sources,
                              const ImageRecord& dst, OutputScratch& scratch) {
  ForTasks(pool, 1 + kLumaBands, [&](int task) {
    if (task == 0) return WriteChroma(sources, dst, scratch);
    WriteLumaBand(sources, task - 1, image::LumaOf(dst), scratch.lumaStrips);
  });
}

void VideoVizedar_RestoreSharp(const uint8_t* src, std::span<const uint8_t> weights, int threshold,
                               std::span<uint8_t> dst) {
  // At least 1, so nearly sharp pixels are restored even at threshold 0.
  const auto limit = Saturate<uint8_t>(std::max(threshold, 1));
  constexpr int kLanes = cv::v_uint8x16::nlanes;
  const int blocks = static_cast<int>(weights.size());
  int block = 0;
  for (; block + kLanes <= blocks; block += kLanes) {
    const cv::v_uint8x16 sharp = cv::v_load(&weights[block]) <= cv::v_setall_u8(limit);
    if (!cv::v_check_any(sharp)) continue;  // Most of the background is not even read.
    cv::v_uint8x16 masks[2];
    // One weight covers two pixels, so zipping the mask with itself doubles each entry: 16 weights
    // become masks for 32 pixels.
    cv::v_zip(sharp, sharp, masks[0], masks[1]);
    for (int i = 0; i < 2; ++i) {
      const int x = 2 * block + i * kLanes;
      cv::v_store(&dst[x], cv::v_select(masks[i], cv::v_load(src + x), cv::v_load(&dst[x])));
    }
  }
  // Finishes the weights that fill no whole vector, and the odd last pixel: in a row of 1921 with
  // 960 weights, x = 1920 would ask for weight 960 and takes 959.
  for (int x = 2 * block; x < std::ssize(dst); ++x) {
    if (weights[std::min(x / 2, blocks - 1)] <= limit) dst[x] = src[x];
  }
}

}  // namespace nimbrel::video

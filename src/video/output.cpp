#include "video/output.h"

#include <algorithm>

#include "base/numeric.h"
#include "base/simd.h"
#include "image/image_record.h"
#include "image/kernels/blend.h"
#include "image/kernels/up_scale.h"
#include "video/up_scale.h"

namespace nimbrel::video {
namespace {

void VideoVizedar_UpScale2xToPlanar(ParallelEngine* pool, ConstView<Pair8> pairs,
                                    const ImageRecord& dst, View8 channel) {
  for (int c = 0; c < 2; ++c) {
    for (int y = 0; y < pairs.height; ++y) {
      std::ranges::transform(pairs.row(y), channel.rowData(y),
                             [c](const Pair8& pair) { return pair[c]; });
    }
    VideoVizedar_UpScale2x(pool, kBands, channel, image::PlaneOf(dst, 1 + c));
  }
}

void RestoreRow(const uint8_t* src, std::span<const uint8_t> weights, uint8_t limit,
                std::span<uint8_t> dst) {
  constexpr int kLanes = cv::v_uint8x16::nlanes;
  const int blocks = static_cast<int>(weights.size());
  int block = 0;
  for (; block + kLanes <= blocks; block += kLanes) {
    const cv::v_uint8x16 sharp = cv::v_load(&weights[block]) <= cv::v_setall_u8(limit);
    if (!cv::v_check_any(sharp)) continue;  // Most of the background is not even read.
    cv::v_uint8x16 masks[2];
    cv::v_zip(sharp, sharp, masks[0], masks[1]);
    for (int i = 0; i < 2; ++i) {
      const int x = 2 * block + i * kLanes;
      cv::v_store(&dst[x], cv::v_select(masks[i], cv::v_load(src + x), cv::v_load(&dst[x])));
    }
  }
  for (int x = 2 * block; x < std::ssize(dst); ++x) {
    if (weights[std::min(x / 2, blocks - 1)] <= limit) dst[x] = src[x];
  }
}

}  // namespace

void VideoVizedar_BlendHalf(ParallelEngine* pool, const WorkImage& sharp, const WorkImage& blurred,
                            ConstView8 weights, WorkImage& out) {
  image::Blend_WeightMap(pool, kBands, sharp.luma, blurred.luma, weights, out.luma);
  image::Blend_WeightMapVU(pool, kBands, sharp.chroma, blurred.chroma, weights, out.chroma);
}

void VideoVizedar_WriteOutput(ParallelEngine* pool, const WorkImage& half, const ImageRecord& dst,
                              Plane8& scratch) {
  if (image::IsSemiPlanar420(dst.format)) {
    image::UpScale2x_VU(pool, kBands, half.chroma, image::ChromaPairsOf(dst));
  } else {
    scratch.Resize(half.chroma.size());
    VideoVizedar_UpScale2xToPlanar(pool, half.chroma, dst, scratch);
  }
  image::UpScale2x_Plane8(pool, kBands, half.luma, image::LumaOf(dst));
}

void VideoVizedar_RestoreSharp(ParallelEngine* pool, ConstView8 src, ConstView8 weights,
                               int threshold, View8 dst) {
  const auto limit = Saturate<uint8_t>(std::max(threshold, 1));
  ForBands(pool, {kBands, 2}, dst.height, [&](Rows rows) {
    for (int y : rows) RestoreRow(src.rowData(y), weights.nearestRow(y / 2), limit, dst.row(y));
  });
}

}  // namespace nimbrel::video

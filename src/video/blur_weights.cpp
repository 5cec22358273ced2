#include "video/blur_weights.h"

#include <algorithm>
#include <utility>

#include "base/numeric.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/up_scale.h"

namespace nimbrel::video {
namespace {

constexpr int kFractionBits = 7;
constexpr int kOne = 1 << kFractionBits;
constexpr int kGainBits = 4;
constexpr int kTopWeightAtLevel0 = 64;

}  // namespace

FocusSpans SpansAround(int focusLevel, const DepthMap& map) {
  const auto [low, high] = map.range;
  if (high <= low) return {};
  const int focus = std::clamp(focusLevel, low, high);
  const int range = high - low;
  const auto widened = [&](int span) { return std::max(span, map.spanScale * span / range); };
  return {focus, widened(high - focus), widened(focus - low)};
}

void VideoVizedar_BuildBlurMap(ConstView8 map, View8 blur, const FocusSpans& spans, uint32_t gain) {
  const int cap = Saturate<uint8_t>((int64_t{spans.maxBlur()} * gain) >> kGainBits);
  const int stretch = std::clamp(spans.spanDown * kOne / std::max(spans.spanUp, 1), kOne, 255);
  image::ToneCurve distances;
  for (int level = 0; level < 256; ++level) {
    const int behind = level - spans.focus;
    distances[level] = Saturate<uint8_t>(behind > 0 ? RoundShift(behind * stretch, kFractionBits)
                                                    : std::min(-behind, cap));
  }
  image::ToneCurve_Apply(map, blur, distances);
}

image::ToneCurve VideoVizedar_BuildWeightLut(int level, int maxBlur, float headroom, float onset) {
  const int top = kTopWeightAtLevel0 + level * (255 - kTopWeightAtLevel0) / 100;
  const int foot = std::min(static_cast<int>(maxBlur * onset), 254);
  const int knee = std::min(maxBlur - static_cast<int>(maxBlur * headroom), 256);

  image::ToneCurve weights;
  for (int i = foot + 1; i < 256; ++i)
    weights[i] = i < knee ? (i - foot) * top / (knee - foot) : top;
  for (int i = 0; i <= foot; ++i) weights[i] = i * weights[foot + 1] / (foot + 1);
  return weights;
}

void VideoVizedar_TemporalBlend(View8 current, ConstView8 previous, float weight) {
  const auto share = static_cast<uint8_t>(weight * kOne);
  const auto rest = static_cast<uint8_t>(kOne - share);
  for (int y = 0; y < current.height; ++y) {
    std::ranges::transform(
        current.row(y), previous.row(y), current.rowData(y), [=](uint8_t now, uint8_t before) {
          return static_cast<uint16_t>(now * share + before * rest + kOne / 2) >> kFractionBits;
        });
  }
}

void BlurWeights::Compute(ConstView8 map, const FocusSpans& spans, int level,
                          const RenderSettings& settings, View8 halfWeights) {
  for (Plane8* plane : {&blurMap_, &blurSmall_, &blurCur_}) plane->Resize(map.size());

  image::ToneCurve weightLut = VideoVizedar_BuildWeightLut(
      level, spans.maxBlur(), settings.headroomFactor, settings.onsetFactor);
  for (uint8_t& weight : weightLut) weight = settings.gammaLut[weight];

  VideoVizedar_BuildBlurMap(map, blurMap_, spans, settings.blurGain);
  image::BoxMean_Filter(nullptr, blurMap_, blurSmall_, 1);
  image::ToneCurve_Apply(blurSmall_, blurMap_, weightLut);
  image::BoxMean_Filter(nullptr, blurMap_, blurCur_, settings.smoothRadius);
  if (!blurPrev_.empty()) VideoVizedar_TemporalBlend(blurCur_, blurPrev_, settings.temporalWeight);
  Enlarge(blurCur_, halfWeights);
  std::swap(blurCur_, blurPrev_);
}

void BlurWeights::ClearHistory(Size mapSize) {
  blurPrev_.Resize(mapSize);
  blurPrev_.Fill(0);
}

void BlurWeights::Enlarge(ConstView8 weights, View8 halfWeights) {
  if (halfWeights.size() == weights.size() * 2) {
    return image::UpScale2x_Channel(nullptr, 1, weights, halfWeights);
  }
  if (resizeTable_.dstSize != halfWeights.size()) {
    image::ResizeTable table;
    // A frame's sides are far below the table's limit.
    if (Resize_BuildTable(weights.size(), 1, halfWeights.size(), table) != Status::kOk) return;
    resizeTable_ = std::move(table);
  }
  Resize_Apply(nullptr, 1, weights, halfWeights, resizeTable_);
}

}  // namespace nimbrel::video

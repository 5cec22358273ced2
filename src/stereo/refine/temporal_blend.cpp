/*
 * Averages disparities over a small window of another frame, weighting each pixel by how close its
 * colour is to that of the pixel being computed. The temporal blend shifts the window by the
 * motion and mixes the mean into the map in place, using BlendBlock for runs of pixels with whole
 * windows and BlendPixel for the rest. Both paths must give the same results, so a change to the
 * arithmetic of one belongs in the other. The joint filter uses the same mean with a wider window
 * and replaces the value outright.
 */
#include "stereo/refine/temporal_blend.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::stereo {
namespace {

// A pixel weighs 1 / (colour distance + softness).
constexpr int kBlendSoftness = 15;
// The softness keeps the divisor above 0 and sets how selective the weights are. With 1, an exact
// match weighs 16 times as much as a colour at distance 15; with kBlendSoftness it weighs only
// twice as much.
constexpr int kJointSoftness = 1;
constexpr int kJointReach = 3;

constexpr int kBlock = cv::v_uint8x16::nlanes;

// Both planes have one size, and the same coordinates address a value and its colour.
struct GuidedMap {
  ConstView8 values;
  ConstView<Triple8> guide;
};

// Right and bottom are exclusive. At a corner of the picture, a reach of 3 leaves 4 x 4 of the 7 x
// 7 pixels.
Rect WindowAround(Point centre, int reach, Size size) {
  return Rect{centre.x - reach, centre.y - reach, centre.x + reach + 1, centre.y + reach + 1}
      .ClippedTo(size);
}

// `window` is not empty.
float MeanOfSimilar(const GuidedMap& map, Rect window, Triple8 colour, int softness) {
  float totalWeight = 0;
  float weightedSum = 0;
  for (int y = window.top; y < window.bottom; ++y) {
    for (int x = window.left; x < window.right; ++x) {
      const Triple8 other = map.guide.at(x, y);
      const int distance = std::abs(colour[0] - other[0]) + std::abs(colour[1] - other[1]) +
                           std::abs(colour[2] - other[2]);
      const float weight = 1.0f / static_cast<float>(distance + softness);
      totalWeight += weight;
      weightedSum += weight * static_cast<float>(map.values.at(x, y));
    }
  }
  return weightedSum / totalWeight;
}

// `pull` is the share of the previous frame.
void BlendPixel(uint8_t& value, Triple8 colour, const GuidedMap& previous, Point source,
                float pull) {
  // A source one pixel outside the frame still has a window that overlaps it; only farther out is
  // the window empty and the value kept.
  const Rect window = WindowAround(source, 1, previous.values.size());
  if (window.empty()) return;
  const float current = value;
  const float mean = MeanOfSimilar(previous, window, colour, kBlendSoftness);
  value = Saturate<uint8_t>(current + pull * (mean - current) + 0.5f);
}

using Words = std::array<cv::v_uint16x8, 2>;
using Floats = std::array<cv::v_float32x4, 4>;
using Colours = std::array<cv::v_uint8x16, 3>;

Words Widen(cv::v_uint8x16 bytes) { return {cv::v_expand_low(bytes), cv::v_expand_high(bytes)}; }

// Keeps pixel order: element i of the result holds pixels 4i to 4i + 3, which the loops over i in
// BlendBlock rely on. Reading the words as signed is harmless, as they come from 16 bits.
Floats ToFloats(const Words& words) {
  const auto convert = [](cv::v_uint32x4 v) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(v)); };
  return {convert(cv::v_expand_low(words[0])), convert(cv::v_expand_high(words[0])),
          convert(cv::v_expand_low(words[1])), convert(cv::v_expand_high(words[1]))};
}

// Reads 48 bytes, so 16 whole pixels must be readable from `pixels` on.
Colours LoadColours(const Triple8* pixels) {
  Colours colours;
  cv::v_load_deinterleave(reinterpret_cast<const uint8_t*>(pixels), colours[0], colours[1],
                          colours[2]);
  return colours;
}

// The sum fits 16 bits easily: three differences of at most 255 plus the softness make 780 at
// most.
Floats SoftenedDistances(const Colours& a, const Colours& b) {
  Words sum = {cv::v_setall_u16(kBlendSoftness), cv::v_setall_u16(kBlendSoftness)};
  for (int c = 0; c < 3; ++c) {
    const Words difference = Widen(cv::v_absdiff(a[c], b[c]));
    sum = {sum[0] + difference[0], sum[1] + difference[1]};
  }
  return ToFloats(sum);
}

// BlendPixel for kBlock pixels, with the same results. `window` is that of the first of them, and
// none of their windows is cut at the left or right.
void BlendBlock(uint8_t* values, const Triple8* guide, const GuidedMap& previous, Rect window,
                float pull) {
  const Colours colours = LoadColours(guide);
  const cv::v_float32x4 zero = cv::v_setzero_f32();
  Floats totalWeight = {zero, zero, zero, zero};
  Floats weightedSum = totalWeight;
  for (int y = window.top; y < window.bottom; ++y) {
    for (int x = window.left; x < window.right; ++x) {
      // Each step loads 16 neighbours in a row, one for each pixel of the block: lane k gets the
      // pixel k columns to the right of (x, y), which has the same place in the window of pixel k.
      // One walk over the first window thus serves all 16.
      const Floats distance = SoftenedDistances(colours, LoadColours(&previous.guide.at(x, y)));
      const Floats value = ToFloats(Widen(cv::v_load(&previous.values.at(x, y))));
      for (int i = 0; i < 4; ++i) {
        const cv::v_float32x4 weight = cv::v_setall_f32(1) / distance[i];
        totalWeight[i] += weight;
        weightedSum[i] += weight * value[i];
      }
    }
  }
  const Floats current = ToFloats(Widen(cv::v_load(values)));
  const auto blended = [&](int i) {
    const cv::v_float32x4 change = weightedSum[i] / totalWeight[i] - current[i];
    // Adding 0.5 before truncation rounds to the nearest level: a current value of 100, a mean of
    // 110 and a pull of 0.25 give 103.0, hence 103.
    return cv::v_trunc(current[i] + cv::v_setall_f32(pull) * change + cv::v_setall_f32(0.5f));
  };
  cv::v_store(values,
              cv::v_pack_u(cv::v_pack(blended(0), blended(1)), cv::v_pack(blended(2), blended(3))));
}

// Any shift beyond this moves every window out of the frame, so nothing is lost by the limit.
int WholePixels(float shift, int side) {
  // Saturating first keeps a huge shift within int. For a side of 100 the limit is 101: the last
  // pixel then has its source at -2 and its window ends before column 0, whereas a shift of 100
  // would still touch that column.
  return std::clamp(Saturate<int>(shift), -side - 1, side + 1);
}

}  // namespace

void Disparity_TemporalBlend(View8 disparity, ConstView<Triple8> guide,
                             ConstView8 previousDisparity, ConstView<Triple8> previousGuide,
                             Shift motion, float weight) {
  const GuidedMap previous{previousDisparity, previousGuide};
  const int width = disparity.width;
  const Point shift{WholePixels(motion.x, width), WholePixels(motion.y, disparity.height)};
  const float pull = 1 - weight;

  // The columns whose windows are whole.
  const int innerBegin = std::clamp(shift.x + 1, 0, width);
  // At width 640, a shift of 5 gives columns 6 to 639, because column 5 has its source at 0 and
  // lacks a left neighbour. A shift of -5 gives columns 0 to 633, the last with its source at 638.
  const int innerEnd = std::clamp(width + shift.x - 1, 0, width);

  // The previous planes must not share memory with `disparity`: it is written during the walk, and
  // later windows would read blended values.
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < width;) {
      const Point source{x - shift.x, y - shift.y};
      // The upper bound also keeps the loads of 16 pixels inside the previous row, since the
      // rightmost one ends at x + kBlock - shift.x, which is then at most width - 1.
      if (x >= innerBegin && x + kBlock <= innerEnd) {
        const Rect window = WindowAround(source, 1, disparity.size());
        if (!window.empty())
          BlendBlock(&disparity.at(x, y), &guide.at(x, y), previous, window, pull);
        x += kBlock;
      } else {
        BlendPixel(disparity.at(x, y), guide.at(x, y), previous, source, pull);
        ++x;
      }
    }
  }
}

// The outputs must not overlap the inputs, because windows of later pixels still read positions
// already written. The window is never empty here, as its centre lies in the picture.
void Disparity_JointFilter7x7(ConstView8 inA, ConstView8 inB, ConstView<Triple8> inGuide,
                              View8 outA, View8 outB, ConstView<Triple8> outGuide) {
  for (int y = 0; y < outA.height; ++y) {
    for (int x = 0; x < outA.width; ++x) {
      const Rect window = WindowAround({x, y}, kJointReach, outA.size());
      const auto filtered = [&](ConstView8 in) {
        const float mean = MeanOfSimilar({in, inGuide}, window, outGuide.at(x, y), kJointSoftness);
        return Saturate<uint8_t>(mean + 0.5f);
      };
      outA.at(x, y) = filtered(inA);
      outB.at(x, y) = filtered(inB);
    }
  }
}

}  // namespace nimbrel::stereo
